# Checks the layering of the sources under SOURCE_DIR (a src/ folder): layers
# only point down, and nothing below the wizard serves the event loop from
# inside a wait. Run as a script: cmake -DSOURCE_DIR=... -P FermlinkLayering.cmake
# Prints one line per breach and fails when there is any.

# Folder -> include prefixes its files may not use.
set(_forbidden_includes
    "protocol|devinfo/ core/ ftdi/ platform/ updater/ engine/ wizard/ cli/"
    "core|updater/ engine/ wizard/ cli/"
    "devinfo|updater/ engine/ wizard/ cli/"
    "ftdi|updater/ engine/ wizard/ cli/"
    "updater|engine/ wizard/ cli/"
    "engine|wizard/ cli/"
    "cli|wizard/"
    "wizard|updater/ core/downloader.h cli/")

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
set(_breaches 0)
foreach(_rule IN LISTS _forbidden_includes)
    string(REPLACE "|" ";" _parts "${_rule}")
    list(GET _parts 0 _folder)
    list(GET _parts 1 _prefixes)
    string(REPLACE " " ";" _prefixes "${_prefixes}")
    file(GLOB_RECURSE _files "${SOURCE_DIR}/${_folder}/*.h" "${SOURCE_DIR}/${_folder}/*.cpp")
    foreach(_file IN LISTS _files)
        file(STRINGS "${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(_line IN LISTS _includes)
            foreach(_prefix IN LISTS _prefixes)
                string(FIND "${_line}" "\"${_prefix}" _at)
                if(_at GREATER -1)
                    file(RELATIVE_PATH _name "${SOURCE_DIR}" "${_file}")
                    message("${_name}: ${_folder}/ may not include ${_prefix}: ${_line}")
                    math(EXPR _breaches "${_breaches} + 1")
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()

# Work that waits belongs to an object that can be cancelled; pumping the
# event loop from inside it is for the GUI alone.
file(GLOB_RECURSE _all "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
foreach(_file IN LISTS _all)
    file(RELATIVE_PATH _name "${SOURCE_DIR}" "${_file}")
    if(_name MATCHES "^wizard/" OR _name STREQUAL "main.cpp")
        continue()
    endif()
    file(STRINGS "${_file}" _pumping REGEX "processEvents[ \t]*\\(")
    foreach(_line IN LISTS _pumping)
        message("${_name}: serves the event loop below the GUI: ${_line}")
        math(EXPR _breaches "${_breaches} + 1")
    endforeach()
endforeach()

if(_breaches GREATER 0)
    message(FATAL_ERROR "layering: ${_breaches} breach(es)")
endif()
message("layering: clean")
