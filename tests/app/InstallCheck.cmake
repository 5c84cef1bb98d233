# Installs the build into a fresh prefix, as `cmake --install` does for a user, and checks that
# both programs, the desktop entry, the icons, the manual pages, the bash completion, the
# metainfo and the MIME type land where a Linux desktop looks for them: the installed programs
# run, each icon is the size its folder names, and the entry is valid, names the installed
# program and icon, takes a file and names the MIME type.
#   cmake -DBUILD_DIR=<build tree> -DPREFIX=<empty folder to install into> -P InstallCheck.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

set(icons 16 32 48)
set(expected bin/patchloft bin/patchloft-cli share/applications/patchloft.desktop
             share/icons/hicolor/scalable/apps/patchloft.svg
             share/man/man1/patchloft.1.gz share/man/man1/patchloft-cli.1.gz
             share/bash-completion/completions/patchloft-cli
             share/metainfo/io.github.patchloft.Patchloft.metainfo.xml
             share/mime/packages/patchloft.xml
             share/doc/patchloft/copyright share/doc/patchloft/changelog.gz
             share/doc/patchloft/examples/bcr2000-preset.syx)
foreach(size IN LISTS icons)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/patchloft.png)
endforeach()
set(missing "")
foreach(f IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${f}")
    list(APPEND missing "${f}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not installed under ${PREFIX}: ${missing}")
endif()

# The installed terminal program runs from where it was put.
execute_process(COMMAND "${PREFIX}/bin/patchloft-cli" --version
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^patchloft-cli ")
  message(FATAL_ERROR "installed patchloft-cli --version gave ${rc}: ${out}${err}")
endif()

# Each PNG's header (width and height, big-endian, at offset 16) holds the size of its folder.
foreach(size IN LISTS icons)
  set(png "${PREFIX}/share/icons/hicolor/${size}x${size}/apps/patchloft.png")
  file(READ "${png}" signature LIMIT 8 HEX)
  file(READ "${png}" width OFFSET 16 LIMIT 4 HEX)
  file(READ "${png}" height OFFSET 20 LIMIT 4 HEX)
  math(EXPR width "0x${width}")
  math(EXPR height "0x${height}")
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT width EQUAL size OR NOT height EQUAL size)
    message(FATAL_ERROR "${png} is not a ${size}x${size} PNG (signature ${signature}, ${width}x${height})")
  endif()
endforeach()

# The desktop entry starts the installed program with the installed icon.
set(entry "${PREFIX}/share/applications/patchloft.desktop")
file(STRINGS "${entry}" exec REGEX "^Exec=")
file(STRINGS "${entry}" icon REGEX "^Icon=")
file(STRINGS "${entry}" mime REGEX "^MimeType=")
if(NOT exec STREQUAL "Exec=patchloft %f" OR NOT icon STREQUAL "Icon=patchloft")
  message(FATAL_ERROR "${entry} names '${exec}' and '${icon}', not the installed patchloft (taking a file) and its icon")
endif()
# (file(STRINGS) keeps the ";" escaped)
if(NOT "${mime}" STREQUAL "MimeType=audio/x-sysex\\;text/x-bcl\\;")
  message(FATAL_ERROR "${entry} names '${mime}', not the SysEx and BCL text types of share/mime/packages/patchloft.xml")
endif()
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(DESKTOP_FILE_VALIDATE)
  execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${entry}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate on ${entry} (${rc}):\n${out}${err}")
  endif()
else()
  message(STATUS "desktop-file-validate is not installed (desktop-file-utils): the entry's syntax is not checked")
endif()
message(STATUS "installed and checked under ${PREFIX}")
