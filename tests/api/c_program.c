/* A caller written in C against the public header only: create with a tuning file and a work
 * directory, init 1920 x 1080, one bypass frame in share buffers, uninit, destroy.
 * Usage: c_program <tuning.xml> <work dir>. Exit status 0 when every step behaved. */
#include <stdio.h>
#include <string.h>

#include "nerk_share_buffer.h"
#include "nerk_tnr.h"

#define W 1920
#define H 1080

/* Returns 1 so that main can hand it straight back as the exit status. */
static int fail(const char* what, int value) {
  fprintf(stderr, "c_program: %s (%d)\n", what, value);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: c_program <tuning.xml> <work dir>", argc);
  TnrVersion v = nerkTnrGetVersion();
  if (v.major != 1 || v.build != 7 || strcmp(v.versionString, "TNR_1.0.0.7") != 0) {
    return fail("unexpected version", v.build);
  }
  TnrCreateParam cp = {argv[1], argv[2]};
  TnrHandle* h = nerkTnrCreate(&cp);
  if (h == NULL) return fail("create returned null", 0);
  TnrInitParam ip = {W, H};
  int ret = nerkTnrInit(h, &ip);
  if (ret != 0) return fail("init", ret);

  void* pool = nerkCreateShareBufAllocHandler();
  /* Two bytes per sample, and half as many chroma rows as luma rows: 4147200 + 2073600 = 6220800
     bytes per frame. */
  const int sizeY = W * H * 2, sizeUV = W * (H / 2) * 2;
  int fd[2] = {-1, -1};
  void* addr[2] = {NULL, NULL};
  for (int i = 0; i < 2; ++i) {
    ret = nerkShareBufAlloc(&pool, (uint64_t)(sizeY + sizeUV), &fd[i], &addr[i]);
    if (ret != 0) return fail("share buffer", ret);
  }
  TnrImage img[2];
  for (int i = 0; i < 2; ++i) {
    memset(&img[i], 0, sizeof img[i]);
    img[i].format = NERK_TNR_FORMAT_16BIT;
    img[i].width = W;
    img[i].height = H;
    img[i].planeY = addr[i];
    /* Both planes share one allocation: chroma starts 4147200 bytes in, right behind the luma,
       which is why only fdY receives a descriptor below. */
    img[i].planeUV = (unsigned char*)addr[i] + sizeY;
    img[i].rowsY = H;
    img[i].rowsUV = H / 2;
    img[i].sizeY = sizeY;
    img[i].sizeUV = sizeUV;
    img[i].fdY = fd[i];
    img[i].fdUV = 0;
  }
  unsigned char* s = (unsigned char*)addr[0];
  /* 13 is odd, so the pattern takes all 256 byte values before it repeats: 1, 14, 27 and so on.
     The largest product, about 80.9 million, still fits an int. */
  for (int i = 0; i < sizeY + sizeUV; ++i) s[i] = (unsigned char)(i * 13 + 1);
  /* Clearing the destination means the comparison can pass only if the call wrote both planes. */
  memset(addr[1], 0, (size_t)(sizeY + sizeUV));

  TnrProcessParam pp;
  memset(&pp, 0, sizeof pp);
  pp.bypass = 1;
  pp.frameIndex = 1;
  ret = nerkTnrProcess(h, &img[0], &pp, &img[1]);
  if (ret != 0) return fail("bypass", ret);
  if (memcmp(addr[0], addr[1], (size_t)(sizeY + sizeUV)) != 0) return fail("bypass copy", 0);

  ret = nerkTnrUninit(h);
  if (ret != 0) return fail("uninit", ret);
  ret = nerkTnrDestroy(h);
  if (ret != 0) return fail("destroy", ret);
  /* The handle is gone before the buffers it was given, and the pool goes last, since each release
     needs it. */
  for (int i = 0; i < 2; ++i) nerkShareBufRelease(&pool, &fd[i], &addr[i]);
  if (nerkReleaseShareBufAllocHandler(&pool) != 0) return fail("share buffer handle", 0);
  printf("c_program: ok\n");
  return 0;
}
