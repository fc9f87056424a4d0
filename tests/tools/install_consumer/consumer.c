/* Prints the library version, then creates and destroys one handle whose program cache goes
 * to the directory given as the first argument. Exit 0 when both calls succeed. */
#include <nerk_tnr.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: consumer WORKDIR\n");
    return 2;
  }
  const TnrVersion v = nerkTnrGetVersion();
  printf("version %s %d.%d.%d.%d\n", v.versionString, v.major, v.minor, v.patch, v.build);
  TnrCreateParam create = {NULL, argv[1]};
  TnrHandle* handle = nerkTnrCreate(&create);
  if (!handle) {
    fprintf(stderr, "nerkTnrCreate failed\n");
    return 1;
  }
  const int32_t rc = nerkTnrDestroy(handle);
  printf("destroy %d\n", (int)rc);
  return rc == 0 ? 0 : 1;
}
