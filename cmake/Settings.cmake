# The client's settings are compiled in. A backend on a loopback host may use
# plain http (TLS protects nothing there); any other host must use https.
set(QUILLORA_BACKEND_URL "http://127.0.0.1:8787" CACHE STRING "Backend base URL, no trailing slash")
# The manual ships with the program; a relative path is resolved against the
# folder of the executable, so it works from the build tree and once installed.
set(QUILLORA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quillora)
file(RELATIVE_PATH _manual_from_bin ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${QUILLORA_DOC_DIR}/manual/index.html)
set(QUILLORA_MANUAL_URL "${_manual_from_bin}"
    CACHE STRING "URL of the user manual, or a path relative to the executable's folder")
set(QUILLORA_WEB_ADDRESS "quillora.app" CACHE STRING "Product web address shown by the logo")
set(QUILLORA_SUPPORT_EMAIL "support@quillora.app" CACHE STRING "Customer-service e-mail address")

if(NOT QUILLORA_BACKEND_URL MATCHES "^(https?)://([^/:]+|\\[[^]]+\\])(:[0-9]+)?$")
  message(FATAL_ERROR "QUILLORA_BACKEND_URL must be scheme://host[:port] without a path or "
                      "trailing slash, got '${QUILLORA_BACKEND_URL}'")
endif()
set(_scheme "${CMAKE_MATCH_1}")
set(_host "${CMAKE_MATCH_2}")
if(_scheme STREQUAL "http" AND NOT _host MATCHES "^(localhost|127\\.[0-9.]+|\\[::1\\])$")
  message(FATAL_ERROR "QUILLORA_BACKEND_URL uses plain http for '${_host}'; "
                      "only a loopback host may, every other host needs https")
endif()
