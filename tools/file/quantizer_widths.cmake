# tamborix_quantizer_widths(TARGET [LIMIT]): adds the quantizer's wider
# loops to TARGET, which holds tools/file/quantizer.cpp, on x86-64 with GCC
# (elsewhere the baseline alone). LIMIT caps the choice (0 the baseline,
# 1 AVX2), for the tests of each width.
function(tamborix_quantizer_widths target)
  if(ARGC GREATER 1)
    target_compile_definitions(${target} PRIVATE TAMBORIX_QUANTIZER_WIDEST=${ARGV1})
  endif()
  if(NOT (CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8
          AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"))
    return()
  endif()
  set(dir ${PROJECT_SOURCE_DIR}/tools/file)
  target_sources(${target} PRIVATE ${dir}/quantizer_avx2.cpp ${dir}/quantizer_x86_64_v4.cpp)
  set_source_files_properties(${dir}/quantizer_avx2.cpp TARGET_DIRECTORY ${target}
                              PROPERTIES COMPILE_OPTIONS "-mavx2;-mno-fma")
  set_source_files_properties(${dir}/quantizer_x86_64_v4.cpp TARGET_DIRECTORY ${target}
                              PROPERTIES COMPILE_OPTIONS "-march=x86-64-v4")
  set_source_files_properties(${dir}/quantizer.cpp TARGET_DIRECTORY ${target}
                              PROPERTIES COMPILE_DEFINITIONS TAMBORIX_QUANTIZER_WIDE=1)
endfunction()
