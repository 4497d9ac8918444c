# Installs BUILD_DIR under a fresh prefix in WORK_DIR and compares the installed files with the
# list a caller should receive: the runner, beside README, CHANGELOG.md and LICENSE every
# document of SOURCE_DIR/docs, and the chunk tool with the cluster recipes, executable. Then the installed documents' links must hold without the
# checkout around them (LINK_CHECK, tests/release/check_links.py).
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK_DIR}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
file(GLOB_RECURSE installed RELATIVE "${WORK_DIR}" "${WORK_DIR}/*")
list(SORT installed)
set(doc share/doc/qlv_avs_runner)
file(GLOB documents RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/docs/*.md")
if(NOT documents)
  message(FATAL_ERROR "no documents in ${SOURCE_DIR}/docs")
endif()
list(TRANSFORM documents PREPEND "${doc}/")
set(recipes share/qlv_avs_runner/recipes/qlv_chunks share/qlv_avs_runner/recipes/slurm/submit
    share/qlv_avs_runner/recipes/slurm/piece.sbatch share/qlv_avs_runner/recipes/slurm/join.sbatch
    share/qlv_avs_runner/recipes/parallel/render)
set(expected bin/qlv_avs_runner ${doc}/CHANGELOG.md ${doc}/LICENSE ${doc}/README.md ${documents}
    ${recipes})
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed: ${installed}\nexpected: ${expected}")
endif()
foreach(program IN LISTS recipes)
  execute_process(COMMAND test -x "${WORK_DIR}/${program}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${program} is installed without its execute bit")
  endif()
endforeach()
execute_process(COMMAND "${LINK_CHECK}" "${WORK_DIR}/${doc}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed documents have broken links")
endif()
