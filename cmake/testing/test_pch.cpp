// The holder of the test programs' precompiled header (cmake/RtTesting.cmake); GoogleTest brings main.
