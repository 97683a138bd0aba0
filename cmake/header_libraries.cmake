# nlohmann-json, spdlog and fmt come from Debian's headers. The cross
# compiler must not see /usr/include as a whole (glibc headers), so the
# build tree gets a folder holding links to just these three.
set(_third_party_include ${CMAKE_BINARY_DIR}/third_party_include)
file(MAKE_DIRECTORY ${_third_party_include})
foreach(lib nlohmann spdlog fmt)
  if(NOT EXISTS ${_third_party_include}/${lib})
    file(CREATE_LINK /usr/include/${lib} ${_third_party_include}/${lib} SYMBOLIC)
  endif()
endforeach()

# fmt and spdlog compiled once, instead of in every including file.
add_library(spdlog_compiled STATIC ${CMAKE_CURRENT_LIST_DIR}/spdlog_compiled.cpp)
target_include_directories(spdlog_compiled SYSTEM PUBLIC ${_third_party_include})
target_compile_definitions(spdlog_compiled PUBLIC FMT_HEADER_ONLY SPDLOG_COMPILED_LIB)
if(WIN32)
  # Log files are opened through UTF-16 paths, so non-ASCII folders work.
  target_compile_definitions(spdlog_compiled PUBLIC SPDLOG_WCHAR_FILENAMES)
endif()
