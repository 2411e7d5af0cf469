# Joins the preview page's own scripts and style sheets into static/bundle/, so a cold page
# load asks for a handful of files instead of twenty (a browser opens at most six
# connections to one host, and each answer costs it a few milliseconds). Runs at every
# build (cmake -P, needs SOURCE_DIR); a bundle is written only when its content changed, so
# its time, and with it the address the pages give it, stays the same otherwise.
#
# The parts keep the order of the page's former <script> and <link> elements; each is
# preceded by a comment naming its file. The files stay served on their own as well.

set(static "${SOURCE_DIR}/static")
set(bundles preview-head.js preview.js preview.css)
# Loaded in the head, before the style sheets: it asks for the first page of the list.
set(preview-head.js js/api.js js/list-query.js js/page-libraries.js)
set(preview.js
    js/i18n.js js/renderer.js js/entry-virtualizer.js js/entry-outline-model.js
    js/entry-outline-panel.js js/entry-outline-controller.js js/toast.js js/search-highlight.js
    js/history-panel.js js/ai-settings.js js/preview-app.js)
set(preview.css css/app.css css/entries.css css/entry-outline.css css/entry-virtualizer.css)

foreach(bundle IN LISTS bundles)
  set(text "")
  foreach(part IN LISTS ${bundle})
    if(NOT EXISTS "${static}/${part}")
      message(FATAL_ERROR "${static}/${part} is missing; it is part of static/bundle/${bundle}.")
    endif()
    file(READ "${static}/${part}" content)
    string(APPEND text "/* ${part} */\n${content}")
    if(NOT content MATCHES "\n$")
      string(APPEND text "\n")
    endif()
  endforeach()
  set(out "${static}/bundle/${bundle}")
  set(old "")
  if(EXISTS "${out}")
    file(READ "${out}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${out}" "${text}")
    message(STATUS "Page bundle written: ${out}")
  endif()
endforeach()
