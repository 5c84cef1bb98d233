# The Debian package and what a Debian desktop expects beside the programs: the manual pages
# (gzip -9n), the example files, the bash completion of patchloft-cli, the AppStream metainfo, the SysEx MIME type,
# the copyright file and the changelog.
#   cmake --build build --target package    ->   build/patchloft_<version>_amd64.deb
include(GNUInstallDirs)

set(PATCHLOFT_HOMEPAGE "https://github.com/patchloft/patchloft")
set(PATCHLOFT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/patchloft)
set(PATCHLOFT_DATA ${PROJECT_SOURCE_DIR}/data)

# Compressed the way Debian wants it: best compression, no name and no time stamp inside, so
# the same text gives the same bytes.
find_program(PATCHLOFT_GZIP gzip REQUIRED)
set(PATCHLOFT_GZ_DIR ${PROJECT_BINARY_DIR}/gz)
function(patchloft_gzip source name)
  set(output ${PATCHLOFT_GZ_DIR}/${name}.gz)
  add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PATCHLOFT_GZ_DIR}
      COMMAND sh -c "\"$0\" -9n -c \"$1\" > \"$2\"" ${PATCHLOFT_GZIP} ${source} ${output}
      DEPENDS ${source}
      COMMENT "Compressing ${name}"
      VERBATIM)
  set_property(GLOBAL APPEND PROPERTY PATCHLOFT_GZ_OUTPUTS ${output})
endfunction()

set(pages patchloft-cli.1)
if(TARGET patchloft)
  list(APPEND pages patchloft.1)
endif()
foreach(page IN LISTS pages)
  # The page's header names this version.
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  patchloft_gzip(${PROJECT_BINARY_DIR}/man/${page} ${page})
  install(FILES ${PATCHLOFT_GZ_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
patchloft_gzip(${PATCHLOFT_DATA}/changelog changelog)
get_property(gz_outputs GLOBAL PROPERTY PATCHLOFT_GZ_OUTPUTS)
add_custom_target(patchloft_compressed ALL DEPENDS ${gz_outputs})

install(FILES ${PATCHLOFT_DATA}/copyright ${PATCHLOFT_GZ_DIR}/changelog.gz DESTINATION ${PATCHLOFT_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/bcr2000-preset.syx ${PROJECT_SOURCE_DIR}/examples/bcr2000-preset.bcl
              ${PROJECT_SOURCE_DIR}/examples/generic-dump.syx
              ${PROJECT_SOURCE_DIR}/examples/cut-short.syx
        DESTINATION ${PATCHLOFT_DOC_DIR}/examples)
install(FILES ${PATCHLOFT_DATA}/patchloft-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME patchloft-cli)
if(TARGET patchloft)
  install(FILES ${PATCHLOFT_DATA}/io.github.patchloft.Patchloft.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${PATCHLOFT_DATA}/patchloft-mime.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
          RENAME patchloft.xml)
endif()

# Bound at load time (lintian: hardening-no-bindnow), as Debian builds its packages.
foreach(program patchloft patchloft-cli)
  if(TARGET ${program})
    target_link_options(${program} PRIVATE LINKER:-z,relro LINKER:-z,now)
  endif()
endforeach()

# The package: both programs, so only where the window is built.
if(NOT TARGET patchloft)
  return()
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME patchloft)
set(CPACK_PACKAGE_VENDOR "The Patchloft developers")
set(CPACK_PACKAGE_CONTACT "Patchloft developers <patchloft@users.noreply.github.com>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send SysEx files to MIDI devices, store BCR-2000/BCF-2000 presets")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Patchloft sends System Exclusive (.syx) files to a MIDI output port one
message at a time, with a pause after each and never faster than a MIDI
cable carries them, so a controller behind a DIN interface keeps up. After
the file it can make a Behringer BCR-2000 or BCF-2000 store what it got into
one of its 32 presets. Ports come from the ALSA sequencer and from a running
JACK server.

The package holds the window (patchloft) and the terminal program
(patchloft-cli), which also lists the ports, shows a file's messages and
records the SysEx an input port receives.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PATCHLOFT_HOMEPAGE})
# The dependencies are those of the programs, as dpkg-shlibdeps finds them (dpkg-dev), and
# libasound, which the programs load at run time (src/mmsystem/backends/alsa/AlsaLibrary.h)
# and dpkg-shlibdeps therefore does not see; the version is the one its symbols file gives
# for the functions the ALSA backend calls.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libasound2 (>= 1.0.16)")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
