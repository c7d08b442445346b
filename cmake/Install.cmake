# Installing: the two executables (their own CMakeLists), a desktop entry, the
# icon (SVG and PNG sizes), the man page and AppStream metadata under the
# prefix; and a Debian package of all that (cpack -G DEB).

# The desktop application id names the desktop entry, the icon and the
# AppStream component. The per-user "Open With" entry the program writes at
# its first start has another name (pinchpic.desktop), so that the two do not
# hide each other.
set(PINCHPIC_APP_ID "org.pinchpic.Pinchpic" CACHE STRING "Desktop application id")

set(data ${PROJECT_SOURCE_DIR}/data)
set(generated ${PROJECT_BINARY_DIR}/data)
configure_file(${data}/pinchpic.desktop.in ${generated}/${PINCHPIC_APP_ID}.desktop @ONLY)
configure_file(${data}/pinchpic.metainfo.xml.in ${generated}/${PINCHPIC_APP_ID}.metainfo.xml @ONLY)
configure_file(${data}/pinchpic.1 ${generated}/pinchpic.1 @ONLY)

install(FILES ${generated}/${PINCHPIC_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${generated}/${PINCHPIC_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${generated}/pinchpic.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${data}/icons/pinchpic.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${PINCHPIC_APP_ID}.svg)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${data}/icons/${size}x${size}/pinchpic.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME ${PINCHPIC_APP_ID}.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pinchpic)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make a small copy of an image")
set(CPACK_PACKAGE_DESCRIPTION "Pinchpic makes a reduced, optionally framed copy of one image \
and saves it beside the original, puts it on the clipboard, or both: from the file manager's \
context menu, its small window, or the command line.")
set(CPACK_PACKAGE_CONTACT "Pinchpic developers <pinchpic@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# Runtime dependencies from the executables' libraries (dpkg-shlibdeps), plus
# libxcb, which the program loads itself when there is an X display.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libxcb1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-liberation")
include(CPack)
