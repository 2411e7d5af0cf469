# Builds the files the pages load from their ES modules with esbuild
# (cmake/bundle-pages.mjs): static/bundle/ (the preview's head script, scripts and style
# sheet, the write and edit pages' scripts, the static preview page's script), or with
# PASTE_OUT the self-contained paste script that the binary embeds. Runs at every build
# (cmake -P, needs SOURCE_DIR and NODE); a bundle is written only when its content changed,
# so its time, and with it the address the pages give it, stays the same otherwise.

if(NOT NODE)
  message(FATAL_ERROR "node is needed to build the page scripts: install nodejs "
                      "(scripts/setup.sh does), then build again.")
endif()
if(NOT EXISTS "${SOURCE_DIR}/node_modules/esbuild/package.json")
  message(FATAL_ERROR
    "esbuild, which builds the page scripts into static/bundle/, is missing from "
    "node_modules/. Run\n"
    "    npm ci\n"
    "in ${SOURCE_DIR} (or scripts/setup.sh), then build again.")
endif()
set(args "${SOURCE_DIR}/cmake/bundle-pages.mjs")
if(PASTE_OUT)
  list(APPEND args --paste "${PASTE_OUT}")
endif()
execute_process(COMMAND "${NODE}" ${args} WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake/bundle-pages.mjs failed (${status}); see its message above.")
endif()
