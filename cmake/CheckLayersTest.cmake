# Runs CheckLayers.cmake on small trees written here: cmake -DWORK=DIR -P CheckLayersTest.cmake
cmake_minimum_required(VERSION 3.20)
set(check ${CMAKE_CURRENT_LIST_DIR}/CheckLayers.cmake)

# Each case: a name, its files as path=include pairs (a file with an empty include has none; README.md=folder:level
# ... is a layout table of those rows), its layers, and what the check must report (nothing when the tree must pass).
set(cases
    "clean|low/Low.h=,low/Low.cpp=Low.h,high/High.cpp=Low.h|low=1,high=2|"
    "upward|low/Low.cpp=High.h,high/High.h=|low=1,high=2|low/Low.cpp \\(low, level 1\\) includes High.h of high"
    "sideways|a/A.cpp=B.h,b/B.h=|a=2,b=2|a/A.cpp \\(a, level 2\\) includes B.h of b"
    "test code above the levels|low/LowTest.cpp=High.h,high/High.h=|low=1,high=2|"
    "sources needing each other|a/A.h=,a/A.cpp=B.h,a/B.h=,a/B.cpp=A.h|a=1|a/A.cpp needs itself"
    "circle of three sources|a/A.h=,a/A.cpp=B.h,a/B.h=,a/B.cpp=C.h,a/C.h=,a/C.cpp=A.h|a=1|a/B.cpp needs itself"
    "headers including each other|a/A.h=B.h,a/B.h=A.h|a=1|a/A.h reaches itself"
    "private header of a source|a/A.h=,a/P.h=A.h,a/A.cpp=P.h|a=1|"
    "no level|a/A.h=,extra/X.cpp=A.h|a=1|extra/X.cpp: the folder extra has no level"
    "other tree skipped|a/A.h=,out/X.cpp=A.h|a=1|"
    "readme agreeing|a/A.h=,README.md=a:1 cmake:|a=1|"
    "readme with another level|a/A.h=,README.md=a:2|a=1|README.md gives a/ the level '2', the layers 1"
    "readme without a folder|a/A.h=,b/B.h=,README.md=a:1|a=1,b=2|README.md's layout table lacks b/"
    "readme with a level for no folder|a/A.h=,README.md=a:1 old:2|a=1|README.md gives old/ the level 2, the layers none")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 files)
    list(GET parts 2 layers)
    list(LENGTH parts count)
    set(expected "")
    if(count GREATER 3)
        list(GET parts 3 expected)
    endif()
    string(REPLACE " " "_" folder "${name}")
    set(root ${WORK}/${folder})
    file(REMOVE_RECURSE ${root})
    string(REPLACE "," ";" files "${files}")
    foreach(entry IN LISTS files)
        string(REGEX REPLACE "=.*" "" path "${entry}")
        string(REGEX REPLACE "^[^=]*=" "" include "${entry}")
        set(text "#pragma once\n")
        if(path STREQUAL "README.md")
            set(text "| Level | Folder | What |\n|---|---|---|\n")
            string(REPLACE " " ";" rows "${include}")
            foreach(row IN LISTS rows)
                string(REPLACE ":" ";" pair "${row}")
                list(GET pair 0 folder)
                list(LENGTH pair count)
                set(level "")
                if(count GREATER 1)
                    list(GET pair 1 level)
                endif()
                string(APPEND text "| ${level} | `${folder}/` | something |\n")
            endforeach()
        elseif(include)
            set(text "#include \"${include}\"\n")
        endif()
        file(WRITE ${root}/${path} "${text}")
    endforeach()
    execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DLAYERS=${layers} -DSKIP=out -P ${check}
                    RESULT_VARIABLE result ERROR_VARIABLE output)
    if(expected STREQUAL "" AND NOT result EQUAL 0)
        message(SEND_ERROR "${name}: refused a sound tree:\n${output}")
    elseif(NOT expected STREQUAL "" AND (result EQUAL 0 OR NOT output MATCHES "${expected}"))
        message(SEND_ERROR "${name}: expected a report matching '${expected}', got (${result}):\n${output}")
    endif()
endforeach()
