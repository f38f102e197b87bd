# Fails when the tree's includes break its layering:
#   cmake -DROOT=DIR -DLAYERS=folder=level,... [-DSKIP=folder] -P CheckLayers.cmake
# A product source may include headers of its own folder and of folders on a lower level only: never a folder above
# it, nor another folder on its own level. Test code (a file whose name holds "test") sits above every level. No
# header reaches itself through its includes, and no two source files need each other's headers (Tray.cpp needing
# MainWindow.h while MainWindow.cpp needs Tray.h), directly or around a longer circle. Every folder holding sources
# must have a level; build trees (build/, SKIP) and hidden folders are not read.
cmake_minimum_required(VERSION 3.20)

# Every item reachable from the given ones, following the lists named PREFIX<item>.
function(reachable out prefix)
    set(reached "")
    set(pending ${ARGN})
    while(pending)
        list(POP_FRONT pending next)
        if(NOT next IN_LIST reached)
            list(APPEND reached ${next})
            list(APPEND pending ${${prefix}${next}})
        endif()
    endwhile()
    set(${out} ${reached} PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" layers "${LAYERS}")
foreach(entry IN LISTS layers)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 folder)
    list(GET pair 1 level)
    set(level_of_${folder} ${level})
endforeach()

file(GLOB children RELATIVE "${ROOT}" LIST_DIRECTORIES true "${ROOT}/*")
set(sources "")
foreach(child IN LISTS children)
    if(IS_DIRECTORY "${ROOT}/${child}" AND NOT child MATCHES "^(build|\\..*)$" AND NOT child STREQUAL "${SKIP}")
        file(GLOB_RECURSE found RELATIVE "${ROOT}" "${ROOT}/${child}/*.cpp" "${ROOT}/${child}/*.h")
        list(APPEND sources ${found})
    endif()
endforeach()
set(failures "")

# Every file by the name it is included with.
foreach(source IN LISTS sources)
    string(REGEX MATCH "^[^/]+" folder "${source}")
    if(NOT DEFINED level_of_${folder})
        string(APPEND failures "\n  ${source}: the folder ${folder} has no level")
    endif()
    get_filename_component(name "${source}" NAME)
    list(APPEND files_named_${name} ${source})
endforeach()

# The files each source includes directly, and the level rule.
foreach(source IN LISTS sources)
    string(REGEX MATCH "^[^/]+" folder "${source}")
    get_filename_component(name "${source}" NAME)
    string(TOLOWER "${name}" lower)
    set(includes_${source} "")
    file(STRINGS "${ROOT}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
        get_filename_component(header_name "${header}" NAME)
        set(candidates ${files_named_${header_name}})
        set(own ${candidates})
        list(FILTER own INCLUDE REGEX "^${folder}/")
        if(own)
            set(candidates ${own})
        endif()
        foreach(file IN LISTS candidates)
            list(APPEND includes_${source} ${file})
            string(REGEX MATCH "^[^/]+" owner "${file}")
            if(NOT owner STREQUAL folder AND NOT lower MATCHES "test" AND DEFINED level_of_${folder}
               AND DEFINED level_of_${owner} AND NOT level_of_${owner} LESS level_of_${folder})
                string(APPEND failures "\n  ${source} (${folder}, level ${level_of_${folder}}) includes ${header}"
                       " of ${owner} (level ${level_of_${owner}})")
            endif()
        endforeach()
    endforeach()
endforeach()

# Every file a source reaches through its includes; a header that reaches itself closes a circle.
foreach(source IN LISTS sources)
    reachable(reached includes_ ${includes_${source}})
    if(source IN_LIST reached)
        string(APPEND failures "\n  ${source} reaches itself through its includes")
    endif()
    set(reaches_${source} ${reached})
endforeach()

# Source file A needs source file B when A reaches the header named like B; no source may need itself that way.
set(units "")
foreach(source IN LISTS sources)
    if(source MATCHES "\\.cpp$")
        string(REGEX REPLACE "\\.cpp$" "" unit "${source}")
        list(APPEND units ${unit})
        set(needs_${unit} "")
        foreach(file IN LISTS reaches_${source})
            string(REGEX REPLACE "\\.h$" "" other "${file}")
            if(NOT other STREQUAL unit AND EXISTS "${ROOT}/${other}.cpp")
                list(APPEND needs_${unit} ${other})
            endif()
        endforeach()
    endif()
endforeach()
foreach(unit IN LISTS units)
    reachable(needed needs_ ${needs_${unit}})
    if(unit IN_LIST needed)
        string(APPEND failures "\n  ${unit}.cpp needs itself around a circle of sources (it needs ${needs_${unit}})")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "Includes against the layering:${failures}")
endif()
