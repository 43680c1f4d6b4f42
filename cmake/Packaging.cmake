# Debian packages through CPack (scripts/package): "quillora" (the client) and
# "quillora-server" (the server as a systemd service). Each install() rule
# names its component, client (the default) or server; the files that only make sense in a
# package (systemd unit, /etc, Debian's copyright and changelog) are
# EXCLUDE_FROM_ALL, so that a plain `cmake --install` to any prefix stays as it
# was and only CPack, which installs component by component, picks them up.

set(_debian ${PROJECT_SOURCE_DIR}/dist/debian)
set(_server_dist ${PROJECT_SOURCE_DIR}/dist/server)
set(_pkg_stage ${CMAKE_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${_pkg_stage})

# Debian wants changelogs and manual pages compressed with gzip -9n (no name,
# no time stamp), so that packages built twice are byte for byte the same.
find_program(QUILLORA_GZIP gzip REQUIRED)
function(quillora_gzip source output)
  execute_process(COMMAND ${QUILLORA_GZIP} -9nc ${source} OUTPUT_FILE ${output}
                  COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
# The packages are native (no Debian revision), so the changelog is changelog.gz.
quillora_gzip(${_debian}/changelog ${_pkg_stage}/changelog.gz)
quillora_gzip(${PROJECT_SOURCE_DIR}/dist/quillora.1 ${_pkg_stage}/quillora.1.gz)
quillora_gzip(${_server_dist}/quillora-server.8 ${_pkg_stage}/quillora-server.8.gz)

# Everywhere: the manual pages, the AppStream description, the nginx example.
install(FILES ${_pkg_stage}/quillora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT client)
install(FILES ${_pkg_stage}/quillora-server.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
        COMPONENT server)
install(FILES dist/app.quillora.Quillora.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT client)
# server.ini is also the example configuration of installs without the package.
install(FILES ${_server_dist}/nginx-quillora.conf ${_server_dist}/server.ini
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillora-server/examples COMPONENT server)

# Packages only.
foreach(component IN ITEMS client server)
  set(_doc ${CMAKE_INSTALL_DATADIR}/doc/quillora)
  if(component STREQUAL "server")
    set(_doc ${CMAKE_INSTALL_DATADIR}/doc/quillora-server)
  endif()
  install(FILES ${_debian}/copyright ${_pkg_stage}/changelog.gz DESTINATION ${_doc}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${_server_dist}/quillora-server.service DESTINATION /lib/systemd/system
        COMPONENT server EXCLUDE_FROM_ALL)
install(FILES ${_server_dist}/server.ini DESTINATION /etc/quillora
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ COMPONENT server EXCLUDE_FROM_ALL)
install(FILES ${_server_dist}/server.env DESTINATION /etc/quillora
        PERMISSIONS OWNER_READ OWNER_WRITE COMPONENT server EXCLUDE_FROM_ALL)

# scripts/package builds the programs the packages hold; installing (and so
# CPack) must not wait for every test and benchmark to be built first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillora)
set(CPACK_PACKAGE_VENDOR Quillora)
set(CPACK_PACKAGE_CONTACT "Quillora <support@quillora.app>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The unit and /etc are absolute paths: install into the package's tree, never the machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL client server)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quillora <support@quillora.app>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillora.app")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME quillora)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION misc)
# What the program loads at run time and shlibdeps cannot see: QML modules, the
# platform plugins, the math and CJK fonts.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS
    "qml6-module-qtqml, qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml-workerscript, qml6-module-qtquick-dialogs, qml6-module-qtquick-shapes, qml6-module-qtqml-models, qml6-module-qt-labs-folderlistmodel, qt6-qpa-plugins, libqt6svg6, fonts-lmodern, fonts-noto-cjk | fonts-wqy-microhei")
# The login token lives in the desktop's keyring (Secret Service or KWallet).
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, xdg-utils")
set(CPACK_DEBIAN_CLIENT_PACKAGE_SUGGESTS quillora-server)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
    "ask many language models at once and keep the answers in notebooks\n\
Quillora sends one prompt to up to thirteen language models of four vendors\n\
(DeepSeek, Alibaba Qwen, ByteDance Doubao and Zhipu GLM) at once and shows\n\
every answer as Markdown with LaTeX mathematics. Answers can be edited,\n\
copied and saved into notebooks on a Quillora server, paged through and\n\
searched.\n\
.\n\
This package holds the desktop client. It talks to a Quillora server: the\n\
package quillora-server on this computer, or a team's own server whose\n\
address is set in the client.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME quillora-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
# The SQL drivers are plug-ins Qt loads at run time.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS
    "libqt6sql6-sqlite, libqt6sql6-psql, systemd")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "nginx, postgresql")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${_debian}/quillora-server/conffiles ${_debian}/quillora-server/postinst
    ${_debian}/quillora-server/prerm ${_debian}/quillora-server/postrm)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "server for the Quillora desktop clients\n\
quillora-server keeps the accounts, notebooks and saved answers of Quillora's\n\
users, searches them, and forwards chat prompts to the model vendors (with\n\
a built-in offline model for vendors without an API key). It stores its data\n\
in SQLite, or in PostgreSQL when several servers share it behind a reverse\n\
proxy.\n\
.\n\
This package runs it as the systemd service quillora-server, with its\n\
settings in /etc/quillora and an example nginx site for TLS.")

include(CPack)
