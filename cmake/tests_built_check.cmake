# Run by ctest before the tests of a tree (the tree's generated
# tests_built_check.cmake sets test_programs, tree and preset): the demo
# builds only some targets of a tree, and a test run there says what to
# build instead of failing on a missing program.
foreach(program IN LISTS test_programs)
  if(NOT EXISTS "${program}")
    message(FATAL_ERROR "the test programs of ${tree} are not built (${program} is missing): "
                        "run `scripts/with-x86 scripts/build.sh ${preset}` first, which builds "
                        "the tree without running its tests")
  endif()
endforeach()
