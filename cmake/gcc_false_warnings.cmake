# GCC 12's false warnings on code that uses Asio, switched off for one target. With PUBLIC, the
# targets that link it and include Asio through it are spared too.
function(orta_gcc_asio_warnings target scope)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  # GCC cannot instrument the memory fences in Asio's handler queue and warns at each one; the
  # hand-over of handlers between threads also goes through Asio's mutexes, which it does
  # instrument.
  if(ORTA_SANITIZE STREQUAL "thread")
    target_compile_options(${target} ${scope} -Wno-tsan)
  endif()
  # At -O3 it reports impossible overlapping copies inside std::string concatenation (GCC bug
  # 105329, met by the console scanner too); it is not ours to mend.
  target_compile_options(${target} ${scope} -Wno-restrict)
endfunction()
