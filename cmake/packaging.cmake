# Install rules and the Debian package built from them by CPack.
#
# With the prefix /usr (the package's), the configuration goes to /etc/telvanor; with any
# other prefix to <prefix>/etc/telvanor. The unit names the paths chosen at configure time.
include(GNUInstallDirs)

set(TELVANOR_CONFIG_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/telvanor")
set(TELVANOR_PACKAGING_DIR "${PROJECT_BINARY_DIR}/packaging")

configure_file(packaging/telvanor.service.in "${TELVANOR_PACKAGING_DIR}/telvanor.service" @ONLY)
# Every file the install rules below put in place, for the tests and CI to compare with.
configure_file(packaging/install_manifest.txt.in "${TELVANOR_PACKAGING_DIR}/install_manifest.txt" @ONLY)

# Debian ships manual pages and the changelog compressed, reproducibly (no name, no time).
function(telvanor_gzip source output)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND gzip -9nc "${source}" > "${output}"
    DEPENDS "${source}"
    VERBATIM)
endfunction()
telvanor_gzip("${PROJECT_SOURCE_DIR}/packaging/telvanor.1" "${TELVANOR_PACKAGING_DIR}/telvanor.1.gz")
telvanor_gzip("${PROJECT_SOURCE_DIR}/packaging/changelog" "${TELVANOR_PACKAGING_DIR}/changelog.gz")
add_custom_target(telvanor_packaging_files ALL DEPENDS
  "${TELVANOR_PACKAGING_DIR}/telvanor.1.gz" "${TELVANOR_PACKAGING_DIR}/changelog.gz")

install(TARGETS telvanor RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES examples/telvanor.toml DESTINATION "${TELVANOR_CONFIG_DIR}")
install(FILES "${TELVANOR_PACKAGING_DIR}/telvanor.service" DESTINATION lib/systemd/system)
install(FILES "${TELVANOR_PACKAGING_DIR}/telvanor.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES packaging/telvanor-rules.yml packaging/telvanor-native-rules.yml
  packaging/telvanor-alertmanager.yml packaging/telvanor-dashboard.json
  DESTINATION "${CMAKE_INSTALL_DATADIR}/telvanor")
# Example configurations and units of the fleet's engines (packaging/fleet/README.md).
set(TELVANOR_FLEET_DIR "${CMAKE_INSTALL_DATADIR}/telvanor/fleet")
install(FILES packaging/fleet/README.md packaging/fleet/vantages.yml
  DESTINATION "${TELVANOR_FLEET_DIR}")
install(FILES packaging/fleet/prometheus/prometheus.yml DESTINATION "${TELVANOR_FLEET_DIR}/prometheus")
install(FILES packaging/fleet/victoriametrics/vmagent.yml packaging/fleet/victoriametrics/vmagent@.service
  packaging/fleet/victoriametrics/vmalert.service packaging/fleet/victoriametrics/victoria-metrics.default
  DESTINATION "${TELVANOR_FLEET_DIR}/victoriametrics")
install(FILES packaging/fleet/alertmanager/prometheus-alertmanager.default
  DESTINATION "${TELVANOR_FLEET_DIR}/alertmanager")
install(FILES "${TELVANOR_PACKAGING_DIR}/changelog.gz" packaging/copyright
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/telvanor")

set(TELVANOR_PACKAGE_MAINTAINER "The telvanor developers <maintainers@telvanor.invalid>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME telvanor)
set(CPACK_PACKAGE_VENDOR "The telvanor developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ICMP echo prober exporting round-trip times to Prometheus")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TELVANOR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description; the synopsis is the summary above.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "telvanor pings a configured set of IPv4 and IPv6 hosts, records every round\n"
  "trip in a labelled histogram and serves it to Prometheus over HTTP/1.x and\n"
  "HTTP/2. The package holds a hardened systemd unit (not enabled), recording and\n"
  "alerting rules that place each fault at its target, vantage or path and alert\n"
  "on loss and latency (for classic or native histograms), an Alertmanager\n"
  "configuration, example configurations for many vantage points, and a Grafana\n"
  "dashboard.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Only the removal script's helper; library dependencies are computed by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.52)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${PROJECT_SOURCE_DIR}/packaging/conffiles" "${PROJECT_SOURCE_DIR}/packaging/prerm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/package_prefix_check.cmake")
include(CPack)
