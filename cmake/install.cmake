# What `cmake --install` puts under the prefix, and the Debian package made of it
# (`cpack -G DEB` in the build folder). The programs find their files as
# <prefix>/bin/../share/mosslet (src/base/program_files.h), so both folders are fixed
# here rather than taken from GNUInstallDirs.
#
#   bin/mosslet, mosslet-service, mosslet-desktop, mosslet-preview
#   share/mosslet/{templates,static,app-icons}   the pages, their scripts and libraries, icons
#   share/mosslet/browser-extension/             the browser extension: chromium/ and firefox/
#                                                unpacked, and their zips
#   share/applications/mosslet.desktop           the launcher of the application menu
#   share/icons/hicolor/...                      the application icon (PNG sizes, scalable),
#                                                and the symbolic tray icon

set(MOSSLET_PROGRAMS mosslet mosslet-service mosslet-desktop)
if(TARGET mosslet-preview)
  list(APPEND MOSSLET_PROGRAMS mosslet-preview)
endif()
install(TARGETS ${MOSSLET_PROGRAMS} RUNTIME DESTINATION bin)

# The page libraries are made by the build (target page_libraries) into static/vendor/, and
# the pages' scripts (target page_bundles) into static/bundle/: a copy without the former
# would show note bodies as plain text, one without the latter pages that do nothing, so
# the install stops instead.
install(CODE "
  foreach(file markdown-it/markdown-it.min.js highlight.js/highlight.js highlight.js/styles/github.min.css)
    if(NOT EXISTS \"${CMAKE_SOURCE_DIR}/static/vendor/\${file}\")
      message(FATAL_ERROR \"static/vendor/\${file} is missing: build first (it runs the page_libraries step)\")
    endif()
  endforeach()
  foreach(file preview-head.js preview.js preview.css write.js edit.js static-preview.js)
    if(NOT EXISTS \"${CMAKE_SOURCE_DIR}/static/bundle/\${file}\")
      message(FATAL_ERROR \"static/bundle/\${file} is missing: build first (it runs the page_bundles step)\")
    endif()
  endforeach()")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/templates ${CMAKE_SOURCE_DIR}/static ${CMAKE_SOURCE_DIR}/app-icons
        DESTINATION share/mosslet
        PATTERN "*.tmp-*" EXCLUDE)

# The browser extension, made by the build (target browser_extension) in <build>/extension/.
install(CODE "
  foreach(file chromium/manifest.json firefox/manifest.json mosslet-chromium.zip mosslet-firefox.zip)
    if(NOT EXISTS \"${CMAKE_BINARY_DIR}/extension/\${file}\")
      message(FATAL_ERROR \"extension/\${file} is missing from the build folder: build first (it runs the browser_extension step)\")
    endif()
  endforeach()")
install(DIRECTORY ${CMAKE_BINARY_DIR}/extension/chromium ${CMAKE_BINARY_DIR}/extension/firefox
        DESTINATION share/mosslet/browser-extension
        PATTERN "*.tmp-*" EXCLUDE)
install(FILES ${CMAKE_BINARY_DIR}/extension/mosslet-chromium.zip ${CMAKE_BINARY_DIR}/extension/mosslet-firefox.zip
        DESTINATION share/mosslet/browser-extension)

install(FILES ${CMAKE_SOURCE_DIR}/packaging/mosslet.desktop DESTINATION share/applications)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/packaging/icons/hicolor DESTINATION share/icons)
install(FILES ${CMAKE_SOURCE_DIR}/app-icons/icon_16x16.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME mosslet.svg)
install(FILES ${CMAKE_SOURCE_DIR}/app-icons/mosslet-symbolic.svg
        DESTINATION share/icons/hicolor/symbolic/apps)

# The Debian package. Its dependencies come from the shared libraries the programs link
# (dpkg-shlibdeps, from dpkg-dev), plus xdg-utils, which the tray uses to open the
# browser and the file browser. The desktop's own triggers refresh the menu and the icon
# cache on install and removal, so the package needs no scripts of its own.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mosslet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Mosslet.md")
set(CPACK_PACKAGE_CONTACT "Mosslet.md maintainers <maintainers@mosslet.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local-first note capture with a tray menu and a local web service")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Mosslet.md keeps notes captured from a browser extension and a quick-note
window in one append-only JSON Lines log under ~/Documents/MossletMd. A tray
menu runs a small HTTP service on 127.0.0.1:8124 whose pages list, edit,
delete and summarise the notes.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded when first needed, so the linked libraries do not name it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, libcurl4")
include(CPack)
