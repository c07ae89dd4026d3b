# Run by CPack before it packs: the package's program and plug-ins without their symbols, as
# Debian strips its own (the build's own files keep them).
file(GLOB_RECURSE installed LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS installed)
    if(file MATCHES "\\.so$")
        execute_process(COMMAND "${CPACK_ORVO_STRIP}" --remove-section=.comment --remove-section=.note --strip-unneeded "${file}"
                        COMMAND_ERROR_IS_FATAL ANY)
    elseif(file MATCHES "/bin/[^/]+$")
        execute_process(COMMAND "${CPACK_ORVO_STRIP}" --remove-section=.comment --remove-section=.note "${file}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()
