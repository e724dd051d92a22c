# Install rules for the helpers, the manual, desktop entry and icons, and the Debian package built by CPack.
include(GNUInstallDirs)

# The icon tree and the simulator target come from tools/CMakeLists.txt.
if(NOT TARGET pixlane-devsim OR NOT DEFINED PIXLANE_ICON_ROOT)
    message(FATAL_ERROR "cmake/Packaging.cmake must be included after add_subdirectory(tools)")
endif()

install(TARGETS pixlane-devsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# pixlane-cli's manual, compressed as Debian's policy asks.
set(PIXLANE_CLI_MAN ${PROJECT_BINARY_DIR}/pixlane-cli.1.gz)
add_custom_command(OUTPUT ${PIXLANE_CLI_MAN}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/cli/pixlane-cli.1
            ${PROJECT_BINARY_DIR}/pixlane-cli.1
    COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/pixlane-cli.1
    DEPENDS ${PROJECT_SOURCE_DIR}/cli/pixlane-cli.1
    COMMENT "Compressing the pixlane-cli manual")
add_custom_target(pixlane-cli-man ALL DEPENDS ${PIXLANE_CLI_MAN})
install(FILES ${PIXLANE_CLI_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/resources/pixlane.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# share/icons/hicolor/<n>x<n>/apps/pixlane.png, drawn by the pixlane-icons build step.
install(DIRECTORY ${PIXLANE_ICON_ROOT} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pixlane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Pixlane team")
set(PIXLANE_DEB_MAINTAINER "Pixlane developers <pixlane-dev@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${PIXLANE_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "serial-line raw image frame transfer for PC and device")
# Lines of at most 80 characters, as Debian's tools expect.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Pixlane moves raw image frames between a PC and a device over a serial line:"
    "it receives 5-6-5 colour frames, shows and saves them, and sends images at one"
    "byte a pixel. The package includes pixlane-cli, which captures, decodes and"
    "sends frames from the command line, and pixlane-devsim, a device simulator"
    "on a pseudo-terminal for trying Pixlane without the hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# dpkg-shlibdeps finds the library packages; CPack appends them to these explicit ones.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The interface is Chinese: without a CJK font its text shows as boxes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-zenhei | fonts-noto-cjk")

include(CPack)
