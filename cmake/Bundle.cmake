# The application bundle in the build folder:
#   Quarrow/bin/quarrow
#   Quarrow/Resources/dist/...                      the page
#   Quarrow/Resources/assets/miner/mac/m1/corvex    the CPU miner
#   Quarrow/Resources/assets/miner/mac/m1/vashmore  the GPU miner
# The application is linked straight into the bundle: a copy elsewhere would
# not find its page.
set(QS_BUNDLE_DIR ${PROJECT_BINARY_DIR}/Quarrow)
if(TARGET quarrow)
  set_target_properties(quarrow PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QS_BUNDLE_DIR}/bin)
  file(REMOVE ${PROJECT_BINARY_DIR}/quarrow/quarrow)  # left by older build folders
  set(miners_dir ${QS_BUNDLE_DIR}/Resources/assets/miner/mac/m1)
  set(bundle_commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${miners_dir}
    COMMAND ${CMAKE_COMMAND} -E remove_directory ${QS_BUNDLE_DIR}/Resources/dist
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/quarrow/dist ${QS_BUNDLE_DIR}/Resources/dist)
  set(bundle_depends quarrow)
  foreach(miner corvex vashmore)
    if(TARGET ${miner})
      list(APPEND bundle_commands
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${miner}> ${miners_dir}/${miner})
      list(APPEND bundle_depends ${miner})
    endif()
  endforeach()
  add_custom_target(quarrow_bundle ALL ${bundle_commands} DEPENDS ${bundle_depends}
    COMMENT "Assembling the Quarrow bundle")
endif()
