# Puts the browser libraries of the pages (markdown-it, highlight.js) into static/vendor/,
# from node_modules, whenever they are missing or older than the installed packages. Runs
# at every build (cmake -P, needs SOURCE_DIR and NODE); without node_modules and without
# the files it stops the build and names the command that fixes it.

set(vendor "${SOURCE_DIR}/static/vendor")
set(outputs
    "${vendor}/markdown-it/markdown-it.min.js"
    "${vendor}/highlight.js/highlight.js"
    "${vendor}/highlight.js/styles/github.min.css")
# npm keeps the packages' own (old) file times; its lock copy is written at every install.
set(inputs "${SOURCE_DIR}/node_modules/.package-lock.json" "${SOURCE_DIR}/cmake/vendor-static.js")

set(installed TRUE)
foreach(package IN ITEMS markdown-it highlight.js)
  if(NOT EXISTS "${SOURCE_DIR}/node_modules/${package}/package.json")
    set(installed FALSE)
  endif()
endforeach()

set(stale FALSE)
foreach(output IN LISTS outputs)
  if(NOT EXISTS "${output}")
    set(stale TRUE)
  elseif(installed)
    foreach(input IN LISTS inputs)
      if(EXISTS "${input}" AND "${input}" IS_NEWER_THAN "${output}")
        set(stale TRUE)
      endif()
    endforeach()
  endif()
endforeach()

if(NOT stale)
  return()
endif()
if(NOT installed)
  message(FATAL_ERROR
    "The page libraries (markdown-it, highlight.js) are missing from ${vendor}/ and "
    "node_modules/ is not installed, so note bodies would show as plain text. Run\n"
    "    npm ci\n"
    "in ${SOURCE_DIR} (or scripts/setup.sh), then build again.")
endif()
if(NOT NODE)
  message(FATAL_ERROR "node is needed to put the page libraries into ${vendor}/: install nodejs "
                      "(scripts/setup.sh does), then build again.")
endif()
execute_process(COMMAND "${NODE}" "${SOURCE_DIR}/cmake/vendor-static.js"
                WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake/vendor-static.js failed (${status}); run `npm ci` in ${SOURCE_DIR} and build again.")
endif()
message(STATUS "Page libraries put into ${vendor}/")
