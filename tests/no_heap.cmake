# SPDX-License-Identifier: MIT
# Fails when a library calls an allocator: the bus and driver modules keep
# all their state in fixed module variables.
# cmake -DNM=nm -DLIBS="a.a;b.a" -P no_heap.cmake
set(allocators "^(malloc|calloc|realloc|free|aligned_alloc|posix_memalign|strdup|_Znwm|_Znam|_ZdlPv|_ZdaPv|_ZdlPvm|_ZdaPvm|_ZnwmRKSt9nothrow_t|_ZnamRKSt9nothrow_t)$")
foreach(lib ${LIBS})
  execute_process(COMMAND ${NM} -u -j ${lib} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${lib}")
  endif()
  string(REPLACE "\n" ";" symbols "${symbols}")
  foreach(symbol ${symbols})
    string(STRIP "${symbol}" symbol)
    if(symbol MATCHES "${allocators}")
      message(FATAL_ERROR "${lib} calls ${symbol}")
    endif()
  endforeach()
  message(STATUS "${lib}: no allocator")
endforeach()
