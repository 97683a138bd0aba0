# Settings shared by every Windows target: static runtime, Unicode, and a
# Windows 7 floor for the API surface.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
add_link_options(-static -static-libgcc -static-libstdc++)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "X86")
  set(SCANMULE_ARCH x86)
else()
  set(SCANMULE_ARCH x64)
endif()
