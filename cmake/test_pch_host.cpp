// The program that carries the C++ tests' precompiled header (cmake/Ombrix.cmake): it has no code
// of its own; GoogleTest's main links it, and nothing runs it.
