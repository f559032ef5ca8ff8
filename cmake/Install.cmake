# Installation: every program, the four data files and the manual in one
# folder, <prefix>/lib/umbrascope/, because each program finds its data, its
# manual and its companions beside its own executable. The commands on the
# PATH are symbolic links into that folder (the programs resolve the link to
# find their folder). Plus a desktop entry and an icon, and a Debian package
# through CPack:  cpack -G DEB  (in the build folder).

set(UMBRASCOPE_INSTALL_LIBDIR lib/umbrascope)
set(UMBRASCOPE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# The main program is delivered as "Umbrascope1": the launcher starts it by
# that name.
if(TARGET Umbrascope)
  install(PROGRAMS $<TARGET_FILE:Umbrascope> DESTINATION ${UMBRASCOPE_INSTALL_LIBDIR} RENAME Umbrascope1)
  # a renamed copy is not a target, so --strip and CPack's stripping need a hand
  if(CMAKE_STRIP)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${UMBRASCOPE_INSTALL_LIBDIR}/Umbrascope1\")
    endif()")
  endif()
endif()
foreach(_program UmbrascopeHelp UmbrascopeInvoker umbrascope umbrascope-import)
  if(TARGET ${_program})
    install(TARGETS ${_program} RUNTIME DESTINATION ${UMBRASCOPE_INSTALL_LIBDIR})
  endif()
endforeach()

# The default workbooks and sheet templates, as the output module lists them.
get_property(_data_files GLOBAL PROPERTY UMBRASCOPE_DATA_FILES)
if(NOT _data_files)
  set(_data_files
    ${UMBRASCOPE_BIN_DIR}/DefaultShadStat1.xlsx ${UMBRASCOPE_BIN_DIR}/DefaultShadStat2.xlsx
    ${UMBRASCOPE_BIN_DIR}/DefaultShadStat1.xltx ${UMBRASCOPE_BIN_DIR}/DefaultShadStat2.xltx)
endif()
install(FILES ${_data_files} DESTINATION ${UMBRASCOPE_INSTALL_LIBDIR})

get_property(_manual GLOBAL PROPERTY UMBRASCOPE_MANUAL_PDF)
if(_manual)
  install(FILES ${_manual} DESTINATION ${UMBRASCOPE_INSTALL_LIBDIR})
endif()

# The worked examples (scene and exchange folder), so a new user can try a
# study without a CAD program.
if(EXISTS ${PROJECT_SOURCE_DIR}/examples)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION share/doc/umbrascope/examples)
endif()

# Relative links, so the installed tree can be moved or staged (DESTDIR,
# CPack) without pointing into the build machine.
set(_link_dir ${PROJECT_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${_link_dir})
set(_links)
if(TARGET umbrascope)
  file(CREATE_LINK ../${UMBRASCOPE_INSTALL_LIBDIR}/umbrascope ${_link_dir}/umbrascope SYMBOLIC)
  list(APPEND _links ${_link_dir}/umbrascope)
endif()
if(TARGET Umbrascope)
  file(CREATE_LINK ../${UMBRASCOPE_INSTALL_LIBDIR}/Umbrascope1 ${_link_dir}/umbrascope-gui SYMBOLIC)
  list(APPEND _links ${_link_dir}/umbrascope-gui)
  install(FILES ${UMBRASCOPE_PACKAGING_DIR}/umbrascope.desktop DESTINATION share/applications)
  install(FILES ${UMBRASCOPE_PACKAGING_DIR}/umbrascope.svg DESTINATION share/icons/hicolor/scalable/apps)
endif()
if(_links)
  install(FILES ${_links} DESTINATION bin)
endif()

# --- Debian package ---
set(CPACK_PACKAGE_NAME umbrascope)
set(CPACK_PACKAGE_VENDOR "The Umbrascope project")
set(CPACK_PACKAGE_CONTACT "The Umbrascope project <maintainers@umbrascope.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shadow studies of building faces over days and seasons")
set(CPACK_PACKAGE_DESCRIPTION
  "Umbrascope measures how much of one face of a building lies in shadow over a period of days, and how much a set of new objects adds to the shading caused by the existing ones. Results go to CSV or .xlsx files. Includes the main window, a splash window, a launcher and the console program umbrascope.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://umbrascope.example/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries are found by dpkg-shlibdeps (package dpkg-dev); what
# it cannot see is listed by hand: the desktop opener for the manual, links
# and workbooks, and a font for the windows.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libreoffice-calc")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# a source package never carries build folders or the repository
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/")
include(CPack)

# The installed tree, staged into a temporary folder: everything in one
# folder, the links resolving into it, the programs running from there.
if(UMBRASCOPE_TESTS AND TARGET Umbrascope AND TARGET UmbrascopeHelp)
  add_test(NAME install_tree
    COMMAND ${UMBRASCOPE_PACKAGING_DIR}/check_install.sh ${PROJECT_BINARY_DIR})
  # The Debian package made from the build: dependencies, contents, programs.
  add_test(NAME package_deb
    COMMAND ${UMBRASCOPE_PACKAGING_DIR}/check_package.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(install_tree package_deb PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 600 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()
