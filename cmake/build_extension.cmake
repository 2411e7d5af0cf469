# Builds the browser extension (extension/build.mjs, esbuild from node_modules) into OUT_DIR:
# chromium/, firefox/ and chromium-test/ unpacked, mosslet-chromium.zip and
# mosslet-firefox.zip. Runs at every build (cmake -P, needs SOURCE_DIR, NODE, OUT_DIR and
# CMAKE); the script writes a file only when its content changed and packs a zip only when
# its folder changed, so a build with nothing new touches nothing.

if(NOT NODE)
  message(FATAL_ERROR "node is needed to build the browser extension: install nodejs "
                      "(scripts/setup.sh does), then build again.")
endif()
foreach(package esbuild turndown @mozilla/readability)
  if(NOT EXISTS "${SOURCE_DIR}/node_modules/${package}/package.json")
    message(FATAL_ERROR
      "${package}, which the browser extension is built from, is missing from node_modules/. Run\n"
      "    npm ci\n"
      "in ${SOURCE_DIR} (or scripts/setup.sh), then build again.")
  endif()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "CMAKE=${CMAKE}"
                        "${NODE}" "${SOURCE_DIR}/extension/build.mjs" --out "${OUT_DIR}"
                WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "extension/build.mjs failed (${status}); see its message above.")
endif()
