// The holder of the libraries' shared precompiled header (cmake/RtCompiler.cmake).
