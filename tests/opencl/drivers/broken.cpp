// A driver library that cannot be loaded with RTLD_NOW: it needs a symbol nothing provides.
extern "C" void nerkTestDriverSymbolNobodyDefines();

extern "C" __attribute__((visibility("default"))) void clGetPlatformIDs() {
  nerkTestDriverSymbolNobodyDefines();
}
