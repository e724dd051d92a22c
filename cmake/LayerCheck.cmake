# Run by pixlane_layer_check (cmake/Layers.cmake): fails when a file of LIST_FILE includes a
# header from app/, else touches STAMP.
file(READ "${LIST_FILE}" files)
set(found "")
foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]app/")
    foreach(line IN LISTS lines)
        string(APPEND found "\n  ${file}: ${line}")
    endforeach()
endforeach()
if(found)
    message(FATAL_ERROR "The window's headers are above this layer; move the code that needs "
        "them into app/:${found}")
endif()
file(TOUCH "${STAMP}")
