# How the executable meets its system: on Windows its subsystem and resources,
# on Linux its installation and the Debian package. Included after every
# target is defined, since all of it follows the executable.
if(NOT TARGET quorveen)
  return()
endif()

if(WIN32)
  # A GUI program opens no console window; the shell shows the icon and the
  # version record of the file.
  set_target_properties(quorveen PROPERTIES WIN32_EXECUTABLE ON)
  target_link_libraries(quorveen PRIVATE quorveen_resources)
  # Qt is linked statically: the platform plugin is part of the executable.
  qt_import_plugins(quorveen INCLUDE Qt6::QWindowsIntegrationPlugin)
  # At the top of the build folder, where scripts/build-windows reports it.
  set_target_properties(quorveen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  return()
endif()

include(GNUInstallDirs)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(quorveen_package_dir ${PROJECT_BINARY_DIR}/generated/package)
set(quorveen_package_sources ${PROJECT_SOURCE_DIR}/assets/debian)

# The picture is 200x200, which no size directory of the hicolor theme takes,
# so the theme gets it resampled to its nearest larger size.
set(quorveen_theme_icon ${quorveen_package_dir}/icons/256x256/quorveen.png)
add_custom_command(OUTPUT ${quorveen_theme_icon}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${quorveen_package_dir}/icons/256x256
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/assets/icon_formats.py png 256
          ${PROJECT_SOURCE_DIR}/assets/icon.png ${quorveen_theme_icon}
  DEPENDS ${PROJECT_SOURCE_DIR}/assets/icon_formats.py ${PROJECT_SOURCE_DIR}/assets/icon.png
  VERBATIM)

if(DEFINED QUORVEEN_CONTACT_EMAIL)
  set(quorveen_maintainer_default "Quorveen developers <${QUORVEEN_CONTACT_EMAIL}>")
else()
  set(quorveen_maintainer_default "Quorveen developers <contact@example.org>")
endif()
set(QUORVEEN_PACKAGE_MAINTAINER ${quorveen_maintainer_default} CACHE STRING
  "Maintainer field of the Debian package")

# The changelog entry is dated by SOURCE_DATE_EPOCH when set (scripts/package
# sets the last commit's time), so the same sources give the same package.
string(TIMESTAMP quorveen_release_date "%a, %d %b %Y %H:%M:%S +0000" UTC)

# Debian keeps manual pages and changelogs compressed, reproducibly (no name
# or time stamp in the gzip header).
configure_file(${PROJECT_SOURCE_DIR}/assets/quorveen.6 ${quorveen_package_dir}/quorveen.6 @ONLY)
configure_file(${quorveen_package_sources}/changelog.in ${quorveen_package_dir}/changelog @ONLY)
set(quorveen_compressed_docs)
foreach(doc IN ITEMS quorveen.6 changelog)
  add_custom_command(OUTPUT ${quorveen_package_dir}/${doc}.gz
    COMMAND gzip -9n -c ${quorveen_package_dir}/${doc} > ${quorveen_package_dir}/${doc}.gz
    DEPENDS ${quorveen_package_dir}/${doc})
  list(APPEND quorveen_compressed_docs ${quorveen_package_dir}/${doc}.gz)
endforeach()

add_custom_target(quorveen_install_files ALL DEPENDS ${quorveen_theme_icon} ${quorveen_compressed_docs})

install(TARGETS quorveen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The game reads image/ and sound/ in the folder it is started from; the
# installed ones live in the data folder, and the menu starts it there. The
# entry's Path= is written when installing, so it names the prefix the files
# really went to (cmake --install --prefix, CPack's /usr).
string(CONFIGURE [[
  set(QUORVEEN_INSTALLED_DATA_DIR "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_DATADIR@/quorveen")
  configure_file("@PROJECT_SOURCE_DIR@/assets/quorveen.desktop.in" "@quorveen_package_dir@/installed/quorveen.desktop" @ONLY)
  file(INSTALL "@quorveen_package_dir@/installed/quorveen.desktop"
       DESTINATION "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_DATADIR@/applications")
]] quorveen_install_desktop_entry @ONLY)
install(CODE "${quorveen_install_desktop_entry}")
foreach(data_file IN LISTS QUORVEEN_DATA_FILES)
  get_filename_component(data_subdir ${data_file} DIRECTORY)
  install(FILES ${QUORVEEN_DATA_DIR}/${data_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/quorveen/${data_subdir})
endforeach()
install(FILES ${QUORVEEN_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${quorveen_theme_icon}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
install(FILES ${quorveen_package_dir}/quorveen.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${quorveen_package_dir}/changelog.gz ${quorveen_package_sources}/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(QUORVEEN_BUILD_TESTS)
  add_test(NAME install_tree
    COMMAND ${PROJECT_SOURCE_DIR}/tests/package/check_install_tree ${PROJECT_BINARY_DIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "attention training with a grid of numbers")
# Debian shows the description on an 80-column terminal.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Quorveen trains visual attention. A window shows an N by N grid (N = 3 to 6)"
  "of buttons holding the numbers 1 to N squared in random order; press them in"
  "ascending order as fast as you can. The clock starts at the first press, the"
  "fourth wrong press fails the game and the last number completes it."
  "The three best times of every grid size are kept in a leaderboard, four"
  "colour themes are offered and sound cues follow the presses."
  "The interface is in Chinese.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUORVEEN_PACKAGE_MAINTAINER})
# An attention-training tool rather than a pastime: Debian's games section
# would want the program in /usr/games, which is not on root's PATH.
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(DEFINED QUORVEEN_UPDATE_URL)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QUORVEEN_UPDATE_URL})
endif()
# The libraries come from dpkg-shlibdeps; what is loaded at run time without
# being linked is named here: the X11 platform plugin of Qt and the fonts for
# the Chinese text and the emoji.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-noto-cjk, fonts-noto-color-emoji")
include(CPack)
