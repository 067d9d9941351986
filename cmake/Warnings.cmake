# Warnings for our own code only: third-party headers come in as system includes.
function(zyno_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
  if(ZYNO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # GCC 12's flow analysis under the sanitizers reports uninitialised reads
  # inside the standard library's own headers (std::function in <regex>).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  # Asio's handler recycling uses std::atomic_thread_fence, which GCC warns
  # TSan cannot model; its allocations are per thread, so no report follows.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
    target_compile_options(${target} PRIVATE -Wno-tsan)
  endif()
endfunction()

# A library for one layer: every .cpp of the folder (new files are picked up at
# the next build), linked to the layers given.
function(zyno_layer name dir)
  cmake_parse_arguments(L "" "" "DEPS;EXTRA;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(pattern ${L_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX ${pattern})
  endforeach()
  list(APPEND srcs ${L_EXTRA})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    zyno_warnings(${name})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()
