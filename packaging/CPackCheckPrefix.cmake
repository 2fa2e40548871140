# Read by cpack: a Debian package installs under /usr (and /etc), never under /usr/local.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "El paquete se construye desde una compilación configurada con -DCMAKE_INSTALL_PREFIX=/usr "
                      "(esta usa ${CPACK_PACKAGING_INSTALL_PREFIX}).")
endif()
