// The holder of the programs' shared precompiled header (cmake/RtCompiler.cmake).
int main() {
  return 0;
}
