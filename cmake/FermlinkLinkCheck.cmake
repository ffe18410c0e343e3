# fermlink_forbid_links(TARGET <target> FORBIDDEN <name>...)
#
# Fails the configure step when <target> reaches one of the forbidden
# libraries through its link libraries, directly or through any target it
# links (their interface link libraries, followed to the end). The check runs
# when the whole project has been read, so links added anywhere count.
#
# The GUI-free core must stay usable by a program without a display: this is
# what keeps a stray Widgets dependency from creeping into it.

function(_fermlink_link_closure target out_var)
    set(_pending ${target})
    set(_seen)
    set(_libraries)
    while(_pending)
        list(POP_FRONT _pending _current)
        if(_current IN_LIST _seen)
            continue()
        endif()
        list(APPEND _seen ${_current})
        set(_items)
        foreach(_property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
            get_target_property(_value ${_current} ${_property})
            if(_value)
                list(APPEND _items ${_value})
            endif()
        endforeach()
        foreach(_item IN LISTS _items)
            # $<LINK_ONLY:lib> still links lib; other generator expressions
            # are kept as text so that a forbidden name inside them is seen.
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _item "${_item}")
            list(APPEND _libraries "${_item}")
            if(TARGET "${_item}")
                get_target_property(_aliased "${_item}" ALIASED_TARGET)
                if(_aliased)
                    list(APPEND _libraries "${_aliased}")
                    list(APPEND _pending "${_aliased}")
                else()
                    list(APPEND _pending "${_item}")
                endif()
            endif()
        endforeach()
    endwhile()
    set(${out_var} ${_libraries} PARENT_SCOPE)
endfunction()

function(_fermlink_check_forbidden_links target)
    _fermlink_link_closure(${target} _libraries)
    foreach(_forbidden IN LISTS ARGN)
        # Qt6::Widgets as a target, or the library file libQt6Widgets.so.
        string(REPLACE "::" "" _file_name "${_forbidden}")
        foreach(_library IN LISTS _libraries)
            if(_library STREQUAL _forbidden OR _library MATCHES "${_file_name}")
                message(FATAL_ERROR
                    "${target} must not link ${_forbidden}, but reaches it through '${_library}'.")
            endif()
        endforeach()
    endforeach()
endfunction()

function(fermlink_forbid_links)
    cmake_parse_arguments(ARG "" "TARGET" "FORBIDDEN" ${ARGN})
    # Deferred arguments are expanded when the call runs: bake the values in now.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL _fermlink_check_forbidden_links ${ARG_TARGET} ${ARG_FORBIDDEN})")
endfunction()
