# Installation and the Debian package (`cpack -G DEB` in a build directory).
# The package follows policy: stripped binaries, man pages compressed with
# gzip -9n and carrying the build's version, a machine-readable copyright
# file and a compressed changelog.
include(GNUInstallDirs)

set(NIMB_PROGRAMS nimb nimb-devserver)
if(TARGET nimb-runner)
  list(APPEND NIMB_PROGRAMS nimb-runner)
endif()
install(TARGETS ${NIMB_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES completions/nimb.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME nimb)
install(FILES completions/_nimb DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

set(NIMB_MAINTAINER "nimb developers <nimb-devel@nimb.invalid>")

# The date of the commit built, so that two builds of one commit give the
# same files.
execute_process(COMMAND git log -1 --format=%ct
                WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE NIMB_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT NIMB_EPOCH)
  set(NIMB_EPOCH 0)
endif()
set(_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${NIMB_EPOCH})
string(TIMESTAMP NIMB_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP NIMB_MONTH "%B %Y" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${_saved_epoch}")

set(_pkgdir ${CMAKE_BINARY_DIR}/pkg)
set(_gz)

# Man pages: the .TH line gets the version and the commit's month.
foreach(prog ${NIMB_PROGRAMS})
  set(src ${CMAKE_SOURCE_DIR}/docs/${prog}.1)
  if(NOT EXISTS ${src})
    continue()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
  file(READ ${src} page)
  string(REGEX REPLACE "^\\.TH ([^ ]+) ([0-9]) \"[^\"]*\" \"[^\"]*\""
         ".TH \\1 \\2 \"${NIMB_MONTH}\" \"nimb ${NIMB_VERSION}\"" page "${page}")
  file(WRITE ${_pkgdir}/${prog}.1 "${page}")
  list(APPEND _gz ${prog}.1)
  install(FILES ${_pkgdir}/gz/${prog}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/cmake/copyright.in ${_pkgdir}/copyright @ONLY)
file(WRITE ${_pkgdir}/changelog.Debian
"nimb (${NIMB_VERSION}) unstable; urgency=medium

  * Build of ${NIMB_VERSION} from the project's repository.

 -- ${NIMB_MAINTAINER}  ${NIMB_RFC2822}
")
list(APPEND _gz changelog.Debian)
set(_docdir ${CMAKE_INSTALL_DATADIR}/doc/nimb)
install(FILES ${_pkgdir}/copyright DESTINATION ${_docdir})
# A version without a Debian revision (a tag) makes a native package, whose
# changelog policy names changelog.gz.
if(NIMB_VERSION MATCHES "-")
  install(FILES ${_pkgdir}/gz/changelog.Debian.gz DESTINATION ${_docdir})
else()
  install(FILES ${_pkgdir}/gz/changelog.Debian.gz DESTINATION ${_docdir} RENAME changelog.gz)
endif()

set(_outputs)
foreach(f ${_gz})
  add_custom_command(OUTPUT ${_pkgdir}/gz/${f}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${_pkgdir}/${f} ${_pkgdir}/gz/${f}
                     COMMAND gzip -9nf ${_pkgdir}/gz/${f}
                     DEPENDS ${_pkgdir}/${f} VERBATIM)
  list(APPEND _outputs ${_pkgdir}/gz/${f}.gz)
endforeach()
add_custom_target(package-docs ALL DEPENDS ${_outputs})

set(CPACK_PACKAGE_NAME nimb)
set(CPACK_PACKAGE_CONTACT "${NIMB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NIMB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the NIMB CI control plane")
# CPack puts the summary on the first line; this is the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "nimb administers a continuous-integration control plane that runs
workflows written in the GitHub Actions syntax on a fleet of runners:
sign-in and API tokens, projects, runs and their live logs, runners,
artifacts, cache, settings, secrets, environments and deployments.
.
It also runs the local working tree on the fleet (exec), checks
workflow files offline before they are pushed (lint), and advises on
sharding a test suite (split).
.
The package also holds nimb-devserver, a small control plane for local
use and tests, and its runner when built.")
# A tag gives a plain upstream version; after a tag the part behind the
# last hyphen is the Debian revision (0.2.0-3 and g<sha>).
if(NIMB_VERSION MATCHES "^(.*)-([^-]+)$")
  set(CPACK_DEBIAN_PACKAGE_VERSION ${CMAKE_MATCH_1})
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
else()
  set(CPACK_DEBIAN_PACKAGE_VERSION ${NIMB_VERSION})
endif()
set(CPACK_PACKAGE_VERSION ${NIMB_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Opened at run time by nimb, so the library scan cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85), libssl3 (>= 3.0)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "git")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
include(CPack)
