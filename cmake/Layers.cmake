# Each folder is one layer: the libraries below the window (serial/, frames/, cli/) include
# nothing from app/. pixlane_layer_check(TARGET) makes TARGET's build fail when one of its
# sources does; call it after the target's sources are all added.
function(pixlane_layer_check target)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(files "")
    foreach(source IN LISTS sources)
        if(source MATCHES "\\.(cpp|h)$")
            get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
            list(APPEND files "${path}")
        endif()
    endforeach()
    set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.layer-files")
    file(WRITE "${list_file}" "${files}")
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.layer-ok")
    add_custom_command(OUTPUT "${stamp}"
        COMMAND ${CMAKE_COMMAND} -DLIST_FILE=${list_file} -DSTAMP=${stamp}
            -P "${PROJECT_SOURCE_DIR}/cmake/LayerCheck.cmake"
        DEPENDS ${files} "${list_file}" "${PROJECT_SOURCE_DIR}/cmake/LayerCheck.cmake"
        COMMENT "Checking that ${target} includes nothing from app/"
        VERBATIM)
    add_custom_target(${target}_layer DEPENDS "${stamp}")
    add_dependencies(${target} ${target}_layer)
endfunction()
