// The only source of a target that precompiles a shared header (cmake/precompiled_headers.cmake).
