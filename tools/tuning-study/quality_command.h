// `nerk-tuning-study quality`: the quality harness as one command.
#pragma once

namespace tunestudy {

// argv[0] is "quality"; returns the exit status.
int qualityCommand(int argc, char** argv);

}  // namespace tunestudy
