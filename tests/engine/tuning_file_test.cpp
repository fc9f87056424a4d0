/*
 * Checks how TnrXmlParser::parse turns a tuning file into a TnrTuning record. Each test writes
 * small XML files into a scratch directory of its own, parses them over a record whose values are
 * known beforehand, and compares the fields, the return code and the log lines. The starting
 * record is either sentinel(), which shows whether a value came from the file at all, or
 * tnrDefaultTuning(), which matters where the parser changes or keeps built-in values. A
 * LogCapture has to exist before the parse whose messages a test examines.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "tnr_tuning.h"
#include "tnr_xml_parser.h"

namespace {

using nerktest::LogCapture;

// A scratch directory for the files of one test.
class TuningFile : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
  // directory.
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the name needs a writable array rather than a
    // pointer to a literal.
    char tmpl[] = "/tmp/nerk-tuning-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Removes the directory with everything the test put there. rm deletes the FIFO and the symbolic
  // link themselves and does not follow the link to its target.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // The counter gives each call a new name, tuning0.xml, then tuning1.xml, so one test can build a
  // table of files that exist side by side.
  std::string write(const std::string& body) {
    std::string path = dir_ + "/tuning" + std::to_string(files_++) + ".xml";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the parser opens it.
    std::ofstream(path) << body;
    return path;
  }

  // One value tried for one key. The text serves twice: as the content of the XML element and,
  // converted by strtof, as the number expected in the field when it is accepted.
  struct RangeCase {
    const char* key;
    // A pointer to member lets one loop check any float field; key and field must name the same
    // setting, as nothing ties them together.
    float TnrTuning::*field;
    const char* text;
    bool accepted;
  };
  // Each case's key alone in a file (after `prefix`), read over `base`: an accepted value is
  // taken, any other keeps the base value with a warning naming the key and the text.
  void expectRanges(const std::vector<RangeCase>& cases, const TnrTuning& base,
                    const std::string& prefix) {
    for (const RangeCase& c : cases) {
      SCOPED_TRACE(std::string(c.key) + " = " + c.text);
      // A new capture for each case keeps a warning from an earlier one from satisfying this
      // check.
      LogCapture cap;
      std::string path = write("<TNR_CONFIG>" + prefix + "<" + c.key + ">" + c.text + "</" + c.key +
                               "></TNR_CONFIG>");
      // Starting again from base keeps the cases independent of their order.
      TnrTuning t = base;
      ASSERT_EQ(TnrXmlParser::parse(path.c_str(), t), 0);
      const float kept = base.*c.field;
      // The comparison is exact, so the parser has to arrive at the same float as strtof.
      EXPECT_EQ(t.*c.field, c.accepted ? std::strtof(c.text, nullptr) : kept);
      // For the text -5 this looks for "Reg_blend_global_ratio_sdr -5 is outside ". The limits
      // that follow are not checked.
      const std::string warning = std::string(c.key) + " " + c.text + " is outside ";
      // Comparing with !accepted tests both directions: a refused value must warn and an accepted
      // one must not.
      EXPECT_EQ(cap.contains(warning), !c.accepted) << warning;
      if (!c.accepted) {
        // to_string writes six decimals, so a kept value of -3 must appear as -3.000000.
        EXPECT_TRUE(cap.contains(", keeps its default " + std::to_string(kept))) << warning;
      }
    }
  }

  std::string dir_;
  int files_ = 0;
};

// A tuning record whose values cannot come from any file below.
TnrTuning sentinel() {
  // All seven numbers differ, so a value stored in the wrong field is noticed as well. Fields not
  // set here are outside what expectSame compares.
  TnrTuning t;
  t.Reg_diff_global_thresh_value = -1.f;
  t.Reg_diff_pixel_thresh_value = -2.f;
  t.Reg_blend_global_ratio_sdr = -3.f;
  t.Reg_blend_global_ratio_hdr = -4.f;
  t.Reg_blend_min_cut_off_value = -5.f;
  t.Reg_blend_max_cut_off_value = -6.f;
  t.Reg_blend_skip_cut_off_value = -7.f;
  t.Reg_ocl_kernel_path = "keep.bin";
  return t;
}

// Uses EXPECT so that one run reports every field that differs. The adaptive fields are not
// compared here; adaptFields serves for them.
void expectSame(const TnrTuning& t, const TnrTuning& s) {
  EXPECT_EQ(t.Reg_diff_global_thresh_value, s.Reg_diff_global_thresh_value);
  EXPECT_EQ(t.Reg_diff_pixel_thresh_value, s.Reg_diff_pixel_thresh_value);
  EXPECT_EQ(t.Reg_blend_global_ratio_sdr, s.Reg_blend_global_ratio_sdr);
  EXPECT_EQ(t.Reg_blend_global_ratio_hdr, s.Reg_blend_global_ratio_hdr);
  EXPECT_EQ(t.Reg_blend_min_cut_off_value, s.Reg_blend_min_cut_off_value);
  EXPECT_EQ(t.Reg_blend_max_cut_off_value, s.Reg_blend_max_cut_off_value);
  EXPECT_EQ(t.Reg_blend_skip_cut_off_value, s.Reg_blend_skip_cut_off_value);
  EXPECT_EQ(t.Reg_ocl_kernel_path, s.Reg_ocl_kernel_path);
}

// The adaptive mode's fields, in key order.
std::vector<float> adaptFields(const TnrTuning& t) {
  // Returning a vector lets a single comparison cover the whole mode. An adaptive field added to
  // the record is only compared once it is listed here too.
  return {t.Reg_adapt_enable,
          t.Reg_adapt_global_thresh_sigma,
          t.Reg_adapt_pixel_thresh_sigma,
          t.Reg_adapt_min_cut_off_sigma,
          t.Reg_adapt_max_cut_off_sigma,
          t.Reg_adapt_skip_cut_off_sigma,
          t.Reg_adapt_sigma_smoothing,
          t.Reg_adapt_sigma_floor,
          t.Reg_adapt_motion_tolerance,
          t.Reg_adapt_frame_count_max,
          t.Reg_adapt_brightness_enable,
          t.Reg_adapt_weight_low,
          t.Reg_adapt_pixel_thresh_sigma_low,
          t.Reg_adapt_max_cut_off_sigma_low,
          t.Reg_adapt_skip_cut_off_sigma_low,
          t.Reg_adapt_frame_count_max_low,
          t.Reg_adapt_low_noise_sigma,
          t.Reg_adapt_high_noise_sigma,
          t.Reg_adapt_noise_bands};
}

// Only meaningful for a record that started as sentinel().
void expectUnchanged(const TnrTuning& t) { expectSame(t, sentinel()); }

TEST_F(TuningFile, ReadsEveryKeyInRecordOrder) {
  LogCapture cap;
  std::string path = write(R"(<?xml version="1.0"?>
<TNR_CONFIG>
  <Reg_diff_global_thresh_value>11.5</Reg_diff_global_thresh_value>
  <Reg_diff_pixel_thresh_value>9</Reg_diff_pixel_thresh_value>
  <Reg_blend_global_ratio_sdr>0.55</Reg_blend_global_ratio_sdr>
  <Reg_blend_global_ratio_hdr>0.6</Reg_blend_global_ratio_hdr>
  <Reg_blend_min_cut_off_value>3</Reg_blend_min_cut_off_value>
  <Reg_blend_max_cut_off_value>300</Reg_blend_max_cut_off_value>
  <Reg_blend_skip_cut_off_value> 25 </Reg_blend_skip_cut_off_value>
  <Reg_ocl_kernel_path>cache.bin</Reg_ocl_kernel_path>
</TNR_CONFIG>)");
  // Since no sentinel value occurs in the file, every match below proves that the key was read.
  TnrTuning t = sentinel();
  ASSERT_EQ(TnrXmlParser::parse(path.c_str(), t), 0);
  EXPECT_EQ(t.Reg_diff_global_thresh_value, 11.5f);
  EXPECT_EQ(t.Reg_diff_pixel_thresh_value, 9.f);
  // The f suffix matters: 0.55 has no exact binary form, so the float would not equal the double
  // of the same spelling.
  EXPECT_EQ(t.Reg_blend_global_ratio_sdr, 0.55f);
  EXPECT_EQ(t.Reg_blend_global_ratio_hdr, static_cast<float>(0.6));
  EXPECT_EQ(t.Reg_blend_min_cut_off_value, 3.f);
  EXPECT_EQ(t.Reg_blend_max_cut_off_value, 300.f);
  // The file has spaces around this number, so surrounding blanks must be accepted.
  EXPECT_EQ(t.Reg_blend_skip_cut_off_value, 25.f);
  EXPECT_EQ(t.Reg_ocl_kernel_path, "cache.bin");
  EXPECT_TRUE(cap.contains("[tnr_xml_parser.cpp]["));
  EXPECT_TRUE(cap.contains("][parse] config file path: " + path));
  // Priority 5 is the warning level. The file has no Reg_adapt keys and no Reg_flow_threads, so
  // this also demands that their absence raises no warning.
  for (const auto& l : cap.lines()) EXPECT_NE(l.priority, 5) << "unexpected warning: " << l.text;
}

TEST_F(TuningFile, NullPathIsRefusedSilently) {
  LogCapture cap;
  TnrTuning t = sentinel();
  // A null path has a return code of its own kind of failure: 3, unlike a path that merely cannot
  // be loaded, which gives 0.
  EXPECT_EQ(TnrXmlParser::parse(nullptr, t), 3);
  expectUnchanged(t);
  // Not even the line that reports the config file path may be logged.
  EXPECT_TRUE(cap.lines().empty());
}

// Two outcomes are told apart: a file that cannot be loaded returns 0, while one that loads
// without a top-level TNR_CONFIG returns 3. In both, the record must stay as it was.
TEST_F(TuningFile, UnloadableFilesKeepEveryValueAndWarn) {
  struct Case {
    const char* what;
    std::string path;
    int32_t ret;
  };
  // Neither is read: opening the FIFO must not wait for a writer, and /dev/zero has no end.
  const std::string fifo = dir_ + "/fifo.xml", zero = dir_ + "/zero.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  // The oversized file has 1048576 blanks plus 25 characters of tags, so it is just above 1 MiB
  // and would otherwise be well-formed. The malformed and misplaced files carry the value 4, which
  // would show in the record if it were taken.
  const Case cases[] = {
      {"missing file", dir_ + "/absent.xml", 0},
      {"directory", dir_, 0},
      {"fifo", fifo, 0},
      {"symlink to /dev/zero", zero, 0},
      {"larger than 1 MiB", write("<TNR_CONFIG>" + std::string(1 << 20, ' ') + "</TNR_CONFIG>"), 0},
      {"malformed xml", write("<TNR_CONFIG><Reg_diff_pixel_thresh_value>4</TNR_CONFIG>"), 0},
      {"no TNR_CONFIG",
       write("<OTHER><Reg_diff_pixel_thresh_value>4</Reg_diff_pixel_thresh_value>"
             "</OTHER>"),
       3},
      {"TNR_CONFIG nested deeper",
       write("<OUTER><TNR_CONFIG><Reg_diff_pixel_thresh_value>4</Reg_diff_pixel_thresh_value>"
             "</TNR_CONFIG></OUTER>"),
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture cap;
    TnrTuning t = sentinel();
    EXPECT_EQ(TnrXmlParser::parse(c.path.c_str(), t), c.ret);
    expectUnchanged(t);
    // Three keys stand for the rest: the first and last of the numeric ones and the text one.
    for (const char* key :
         {"Reg_diff_global_thresh_value", "Reg_blend_skip_cut_off_value", "Reg_ocl_kernel_path"}) {
      EXPECT_TRUE(cap.contains(std::string(key) + " keeps its default")) << key;
    }
  }
}

TEST_F(TuningFile, RootAfterOtherTopLevelElementsIsFound) {
  // The same key appears with 1, 7 and 8, so the result tells which element was used: 1 would mean
  // the wrong root, 8 the last duplicate.
  std::string path = write(
      "<!-- c --><OTHER><Reg_diff_pixel_thresh_value>1</Reg_diff_pixel_thresh_value></OTHER>"
      "<TNR_CONFIG><Reg_diff_pixel_thresh_value>7</Reg_diff_pixel_thresh_value>"
      "<Reg_diff_pixel_thresh_value>8</Reg_diff_pixel_thresh_value></TNR_CONFIG>");
  TnrTuning t = sentinel();
  // tinyxml2 accepts several top-level elements; the first TNR_CONFIG counts and, inside it,
  // the first element of each name.
  EXPECT_EQ(TnrXmlParser::parse(path.c_str(), t), 0);
  EXPECT_EQ(t.Reg_diff_pixel_thresh_value, 7.f);
  // A key the file leaves out keeps its value even though another key was read.
  EXPECT_EQ(t.Reg_diff_global_thresh_value, -1.f);
}

TEST_F(TuningFile, MissingOrNonNumericKeysKeepTheirOwnValueAndAreNamed) {
  LogCapture cap;
  // Each line fails in a different way: 12,5 only begins with a number, abc has none, the third
  // element has no content, nan is no usable value, and 1e300 is beyond the range of float. The
  // last line is valid despite its attribute and the comment behind the number.
  std::string path = write(R"(<TNR_CONFIG>
  <Reg_diff_global_thresh_value>12,5</Reg_diff_global_thresh_value>
  <Reg_diff_pixel_thresh_value>abc</Reg_diff_pixel_thresh_value>
  <Reg_blend_global_ratio_sdr></Reg_blend_global_ratio_sdr>
  <Reg_blend_global_ratio_hdr>nan</Reg_blend_global_ratio_hdr>
  <Reg_blend_min_cut_off_value>1e300</Reg_blend_min_cut_off_value>
  <Reg_blend_max_cut_off_value attr="9">20<!-- c --></Reg_blend_max_cut_off_value>
</TNR_CONFIG>)");
  TnrTuning t = sentinel();
  ASSERT_EQ(TnrXmlParser::parse(path.c_str(), t), 0);
  EXPECT_EQ(t.Reg_diff_global_thresh_value, -1.f);
  EXPECT_EQ(t.Reg_diff_pixel_thresh_value, -2.f);
  EXPECT_EQ(t.Reg_blend_global_ratio_sdr, -3.f);
  EXPECT_EQ(t.Reg_blend_global_ratio_hdr, -4.f);
  EXPECT_EQ(t.Reg_blend_min_cut_off_value, -5.f);
  // The result is 20, so neither the attribute's 9 nor the comment disturbs the element text.
  EXPECT_EQ(t.Reg_blend_max_cut_off_value, 20.f);
  EXPECT_EQ(t.Reg_blend_skip_cut_off_value, -7.f);
  EXPECT_EQ(t.Reg_ocl_kernel_path, "keep.bin");
  for (const char* key :
       {"Reg_diff_global_thresh_value", "Reg_diff_pixel_thresh_value", "Reg_blend_global_ratio_sdr",
        "Reg_blend_global_ratio_hdr", "Reg_blend_min_cut_off_value"}) {
    EXPECT_TRUE(cap.contains(std::string(key) + " is not a number")) << key;
  }
  // Missing keys get a message different from that for unreadable ones, and the element without
  // content belongs to the unreadable group above.
  EXPECT_TRUE(cap.contains("Reg_blend_skip_cut_off_value is missing"));
  EXPECT_TRUE(cap.contains("Reg_ocl_kernel_path is missing"));
  // This prefix would match both the missing and the not-a-number message, so it rules out either
  // one for the accepted key.
  EXPECT_FALSE(cap.contains("Reg_blend_max_cut_off_value is"));
}

TEST_F(TuningFile, ValuesOutsideTheirMeaningKeepTheirOwnValueAndAreNamed) {
  // The ratios accept 0 and 1 themselves and refuse 1.0001; the thresholds and cut-offs refuse
  // negatives but take values as large as 1e38. The base values are negative and so out of range
  // themselves, which shows that a refusal leaves the old value alone without checking it.
  expectRanges(
      {
          {"Reg_blend_global_ratio_sdr", &TnrTuning::Reg_blend_global_ratio_sdr, "-5", false},
          {"Reg_blend_global_ratio_sdr", &TnrTuning::Reg_blend_global_ratio_sdr, "1e38", false},
          {"Reg_blend_global_ratio_sdr", &TnrTuning::Reg_blend_global_ratio_sdr, "0", true},
          {"Reg_blend_global_ratio_hdr", &TnrTuning::Reg_blend_global_ratio_hdr, "2.0", false},
          {"Reg_blend_global_ratio_hdr", &TnrTuning::Reg_blend_global_ratio_hdr, "1.0001", false},
          {"Reg_blend_global_ratio_hdr", &TnrTuning::Reg_blend_global_ratio_hdr, "1", true},
          {"Reg_diff_global_thresh_value", &TnrTuning::Reg_diff_global_thresh_value, "-0.5", false},
          {"Reg_diff_global_thresh_value", &TnrTuning::Reg_diff_global_thresh_value, "1e38", true},
          {"Reg_diff_pixel_thresh_value", &TnrTuning::Reg_diff_pixel_thresh_value, "-12", false},
          {"Reg_diff_pixel_thresh_value", &TnrTuning::Reg_diff_pixel_thresh_value, "0", true},
          {"Reg_blend_min_cut_off_value", &TnrTuning::Reg_blend_min_cut_off_value, "-1e-3", false},
          {"Reg_blend_max_cut_off_value", &TnrTuning::Reg_blend_max_cut_off_value, "-24", false},
          {"Reg_blend_max_cut_off_value", &TnrTuning::Reg_blend_max_cut_off_value, "300", true},
          {"Reg_blend_skip_cut_off_value", &TnrTuning::Reg_blend_skip_cut_off_value, "-20", false},
          {"Reg_blend_skip_cut_off_value", &TnrTuning::Reg_blend_skip_cut_off_value, "1e30", true},
      },
      sentinel(), "");
}

// The adaptive keys are read beside the switch; a value outside the key's range keeps the value
// held before (the built-in one here).
TEST_F(TuningFile, AdaptiveValuesOutsideTheirRangeKeepTheirValueAndAreNamed) {
  // Without the switch the parser does not read the mode's keys, so the accepted cases would keep
  // their base value and the refused ones would give no warning.
  const std::string on = "<Reg_adapt_enable>1</Reg_adapt_enable>";
  const std::vector<RangeCase> switchCases = {
      {"Reg_adapt_enable", &TnrTuning::Reg_adapt_enable, "2", false},
      {"Reg_adapt_enable", &TnrTuning::Reg_adapt_enable, "-1", false},
  };
  // The switch itself is tested without the prefix. The first element of a name counts, so a
  // leading 1 would hide the 2 and -1 under test.
  expectRanges(switchCases, tnrDefaultTuning(), "");
  // Several ranges are easy to get wrong at their ends: Reg_adapt_weight_low takes 0.99 but not 1,
  // Reg_adapt_skip_cut_off_sigma refuses 0, and the keys ending in _low that are tried with -1
  // accept it although -1.5 or -2 is refused.
  expectRanges(
      {
          {"Reg_adapt_global_thresh_sigma", &TnrTuning::Reg_adapt_global_thresh_sigma, "0.5",
           false},
          {"Reg_adapt_global_thresh_sigma", &TnrTuning::Reg_adapt_global_thresh_sigma, "30", true},
          {"Reg_adapt_pixel_thresh_sigma", &TnrTuning::Reg_adapt_pixel_thresh_sigma, "10.5", false},
          {"Reg_adapt_pixel_thresh_sigma", &TnrTuning::Reg_adapt_pixel_thresh_sigma, "0.5", true},
          {"Reg_adapt_min_cut_off_sigma", &TnrTuning::Reg_adapt_min_cut_off_sigma, "-0.1", false},
          {"Reg_adapt_min_cut_off_sigma", &TnrTuning::Reg_adapt_min_cut_off_sigma, "5", true},
          {"Reg_adapt_max_cut_off_sigma", &TnrTuning::Reg_adapt_max_cut_off_sigma, "21", false},
          {"Reg_adapt_max_cut_off_sigma", &TnrTuning::Reg_adapt_max_cut_off_sigma, "1", true},
          {"Reg_adapt_skip_cut_off_sigma", &TnrTuning::Reg_adapt_skip_cut_off_sigma, "0", false},
          {"Reg_adapt_skip_cut_off_sigma", &TnrTuning::Reg_adapt_skip_cut_off_sigma, "20", true},
          {"Reg_adapt_sigma_smoothing", &TnrTuning::Reg_adapt_sigma_smoothing, "1.5", false},
          {"Reg_adapt_sigma_smoothing", &TnrTuning::Reg_adapt_sigma_smoothing, "1", true},
          {"Reg_adapt_sigma_floor", &TnrTuning::Reg_adapt_sigma_floor, "-1", false},
          {"Reg_adapt_sigma_floor", &TnrTuning::Reg_adapt_sigma_floor, "0", true},
          {"Reg_adapt_motion_tolerance", &TnrTuning::Reg_adapt_motion_tolerance, "4.5", false},
          {"Reg_adapt_motion_tolerance", &TnrTuning::Reg_adapt_motion_tolerance, "0", true},
          {"Reg_adapt_frame_count_max", &TnrTuning::Reg_adapt_frame_count_max, "0.5", false},
          {"Reg_adapt_frame_count_max", &TnrTuning::Reg_adapt_frame_count_max, "60", true},
          {"Reg_adapt_brightness_enable", &TnrTuning::Reg_adapt_brightness_enable, "3", false},
          {"Reg_adapt_brightness_enable", &TnrTuning::Reg_adapt_brightness_enable, "0", true},
          {"Reg_adapt_weight_low", &TnrTuning::Reg_adapt_weight_low, "1", false},
          {"Reg_adapt_weight_low", &TnrTuning::Reg_adapt_weight_low, "-2", false},
          {"Reg_adapt_weight_low", &TnrTuning::Reg_adapt_weight_low, "-1", true},
          {"Reg_adapt_weight_low", &TnrTuning::Reg_adapt_weight_low, "0.99", true},
          {"Reg_adapt_pixel_thresh_sigma_low", &TnrTuning::Reg_adapt_pixel_thresh_sigma_low, "-1.5",
           false},
          {"Reg_adapt_pixel_thresh_sigma_low", &TnrTuning::Reg_adapt_pixel_thresh_sigma_low, "-1",
           true},
          {"Reg_adapt_max_cut_off_sigma_low", &TnrTuning::Reg_adapt_max_cut_off_sigma_low, "21",
           false},
          {"Reg_adapt_max_cut_off_sigma_low", &TnrTuning::Reg_adapt_max_cut_off_sigma_low, "20",
           true},
          {"Reg_adapt_skip_cut_off_sigma_low", &TnrTuning::Reg_adapt_skip_cut_off_sigma_low, "-2",
           false},
          {"Reg_adapt_skip_cut_off_sigma_low", &TnrTuning::Reg_adapt_skip_cut_off_sigma_low, "3",
           true},
          {"Reg_adapt_frame_count_max_low", &TnrTuning::Reg_adapt_frame_count_max_low, "61", false},
          {"Reg_adapt_frame_count_max_low", &TnrTuning::Reg_adapt_frame_count_max_low, "4", true},
          {"Reg_adapt_low_noise_sigma", &TnrTuning::Reg_adapt_low_noise_sigma, "-0.1", false},
          {"Reg_adapt_low_noise_sigma", &TnrTuning::Reg_adapt_low_noise_sigma, "0", true},
          {"Reg_adapt_high_noise_sigma", &TnrTuning::Reg_adapt_high_noise_sigma, "20.5", false},
          {"Reg_adapt_high_noise_sigma", &TnrTuning::Reg_adapt_high_noise_sigma, "20", true},
          {"Reg_adapt_noise_bands", &TnrTuning::Reg_adapt_noise_bands, "0", false},
          {"Reg_adapt_noise_bands", &TnrTuning::Reg_adapt_noise_bands, "16", true},
      },
      tnrDefaultTuning(), on);
}

TEST_F(TuningFile, CacheNameOutsideTheWorkDirectoryIsRefused) {
  // Covers a parent path, an absolute path, a subdirectory and the two special directory names.
  for (const char* bad : {"../x.bin", "/tmp/x.bin", "sub/x.bin", ".", ".."}) {
    SCOPED_TRACE(bad);
    LogCapture cap;
    std::string path = write(std::string("<TNR_CONFIG><Reg_ocl_kernel_path>") + bad +
                             "</Reg_ocl_kernel_path>"
                             "</TNR_CONFIG>");
    TnrTuning t = sentinel();
    ASSERT_EQ(TnrXmlParser::parse(path.c_str(), t), 0);
    EXPECT_EQ(t.Reg_ocl_kernel_path, "");
    EXPECT_TRUE(cap.contains("is not a file name inside the work directory"));
  }
  // Dots alone do not disqualify a name: three dots, a leading dot and a dot in the middle are
  // ordinary file names.
  for (const char* good : {"...", ".cache", "a.b"}) {
    std::string path = write(std::string("<TNR_CONFIG><Reg_ocl_kernel_path>") + good +
                             "</Reg_ocl_kernel_path>"
                             "</TNR_CONFIG>");
    TnrTuning t = sentinel();
    ASSERT_EQ(TnrXmlParser::parse(path.c_str(), t), 0);
    EXPECT_EQ(t.Reg_ocl_kernel_path, good);
  }
}

TEST_F(TuningFile, ShippedFileHoldsTheBuiltInDefaults) {
  TnrTuning d = tnrDefaultTuning();
  // Starting from sentinel() rather than the defaults makes the comparison prove that the shipped
  // file sets these fields itself.
  TnrTuning t = sentinel();
  LogCapture cap;
  // The macro has to expand to a string literal, because it is joined to the path by literal
  // concatenation.
  ASSERT_EQ(TnrXmlParser::parse(NERK_SOURCE_DIR "/config/tnr_tuning.xml", t), 0);
  expectSame(t, d);
  EXPECT_EQ(adaptFields(t), adaptFields(d));
  EXPECT_TRUE(tnrAdaptive(d)) << "the built-in values and the shipped file select the mode";
  // A missing, unreadable or out-of-range key would log a warning, so the shipped file must be
  // complete as well as equal to the defaults.
  for (const auto& l : cap.lines()) EXPECT_NE(l.priority, 5) << l.text;
  // Moving areas must get the smaller threshold.
  EXPECT_LT(d.Reg_blend_min_cut_off_value, d.Reg_blend_max_cut_off_value);
}

TEST_F(TuningFile, AdaptiveModeNeedsItsSwitchInAFileThatWasRead) {
  // Both texts set the pixel sigma to 7 and only the second has the switch, so the 7 must arrive
  // in just one case.
  const std::string seven =
      "<TNR_CONFIG><Reg_diff_global_thresh_value>9</Reg_diff_global_thresh_value>"
      "<Reg_adapt_pixel_thresh_sigma>7</Reg_adapt_pixel_thresh_sigma></TNR_CONFIG>";
  const std::string on =
      "<TNR_CONFIG><Reg_adapt_enable>1</Reg_adapt_enable>"
      "<Reg_adapt_pixel_thresh_sigma>7</Reg_adapt_pixel_thresh_sigma></TNR_CONFIG>";
  const TnrTuning d = tnrDefaultTuning();
  struct Case {
    std::string path;
    bool adaptive;
    float pixelSigma;
  };
  const Case cases[] = {
      {write(seven), false, d.Reg_adapt_pixel_thresh_sigma},  // keys of the mode are not read
      {write(on), true, 7.0f},
      {write("<TNR_CONFIG><Reg_adapt_enable>0</Reg_adapt_enable></TNR_CONFIG>"), false,
       d.Reg_adapt_pixel_thresh_sigma},
      {dir_ + "/missing.xml", true, d.Reg_adapt_pixel_thresh_sigma},  // built-in values
      {write("<OTHER/>"), true, d.Reg_adapt_pixel_thresh_sigma},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The defaults have the mode on, so a false result means the parse turned it off. That happens
    // for a file that was read with the switch absent or 0; a missing file or one without the root
    // leaves the mode on.
    TnrTuning t = tnrDefaultTuning();
    // The return code is not compared because it differs between the cases: 0 for the missing
    // file, 3 for the one without TNR_CONFIG.
    TnrXmlParser::parse(c.path.c_str(), t);
    EXPECT_EQ(tnrAdaptive(t), c.adaptive);
    EXPECT_EQ(t.Reg_adapt_pixel_thresh_sigma, c.pixelSigma);
  }
}

TEST_F(TuningFile, FlowThreadsAreOneUnlessTheFileSetsThem) {
  const TnrTuning d = tnrDefaultTuning();
  // The built-in count must differ from 1, or the cases below could not tell a reset to one thread
  // from a kept default.
  EXPECT_EQ(d.Reg_flow_threads, 4.0f);
  struct Case {
    std::string path;
    float threads;
  };
  // The root element is left open here; each case that uses this text adds its own ending.
  const std::string seven =
      "<TNR_CONFIG><Reg_diff_global_thresh_value>9</Reg_diff_global_thresh_value>";
  const Case cases[] = {
      {write(seven + "</TNR_CONFIG>"), 1.0f},  // a file from before the key: one thread
      {write("<TNR_CONFIG><Reg_adapt_enable>1</Reg_adapt_enable></TNR_CONFIG>"), 1.0f},
      {write(seven + "<Reg_flow_threads>3</Reg_flow_threads></TNR_CONFIG>"), 3.0f},
      {NERK_SOURCE_DIR "/config/tnr_tuning.xml", d.Reg_flow_threads},
      {dir_ + "/missing.xml", d.Reg_flow_threads},  // built-in values
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The record starts with 4 threads, so 1 can only come from the parser resetting the field
    // when a loaded file lacks the key.
    TnrTuning t = tnrDefaultTuning();
    TnrXmlParser::parse(c.path.c_str(), t);
    EXPECT_EQ(t.Reg_flow_threads, c.threads);
  }
  // Counts from 1 to 8 are accepted at both ends. A refused count keeps the base value of 4,
  // unlike an absent key, which gives 1.
  expectRanges(
      {
          {"Reg_flow_threads", &TnrTuning::Reg_flow_threads, "0", false},
          {"Reg_flow_threads", &TnrTuning::Reg_flow_threads, "9", false},
          {"Reg_flow_threads", &TnrTuning::Reg_flow_threads, "1", true},
          {"Reg_flow_threads", &TnrTuning::Reg_flow_threads, "8", true},
      },
      d, "");
}

}  // namespace
