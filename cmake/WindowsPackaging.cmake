# The Windows updater and its installer: `cmake --build <tree> --target kx_windows_installer`
# writes kx-firmware-updater-<version>-win64-setup.exe with makensis (Debian's nsis): a
# per-machine install under Program Files with a Start-menu entry and an uninstaller.
# tools/run-windows-tests.sh builds and checks it.

set(kxWindowsResources ${PROJECT_SOURCE_DIR}/resources/windows)

# The icon of the executable, its shortcut and the installer: the package's PNG, as the one
# image of an .ico file (Windows reads PNG-compressed icons).
set(kxIcon ${CMAKE_CURRENT_BINARY_DIR}/kx-firmware-updater.ico)
add_custom_command(OUTPUT ${kxIcon}
    COMMAND bash ${PROJECT_SOURCE_DIR}/tools/windows/png-to-ico.sh ${PROJECT_SOURCE_DIR}/resources/kx-firmware-updater.png ${kxIcon}
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/kx-firmware-updater.png ${PROJECT_SOURCE_DIR}/tools/windows/png-to-ico.sh
    COMMENT "Writing the Windows icon"
    VERBATIM)
add_custom_target(kx_windows_icon DEPENDS ${kxIcon})

set(KX_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(KX_ICON_FILE ${kxIcon})
set(KX_MANIFEST_FILE ${CMAKE_CURRENT_BINARY_DIR}/kx-firmware-updater.manifest)
configure_file(${kxWindowsResources}/kx-firmware-updater.manifest.in ${KX_MANIFEST_FILE} @ONLY)
configure_file(${kxWindowsResources}/kx-firmware-updater.rc.in ${CMAKE_CURRENT_BINARY_DIR}/kx-firmware-updater.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/kx-firmware-updater.rc
    PROPERTIES OBJECT_DEPENDS "${kxIcon};${KX_MANIFEST_FILE}")

# A window only, no console.
set_target_properties(kx-firmware-updater PROPERTIES WIN32_EXECUTABLE ON)
target_sources(kx-firmware-updater PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/kx-firmware-updater.rc)
add_dependencies(kx-firmware-updater kx_windows_icon)

find_program(KX_MAKENSIS makensis)
if(KX_MAKENSIS)
    if(KX_FIRMWARE_DIR)
        set(kxStandin 0)
    else()
        set(kxStandin 1)
    endif()
    set(KX_WINDOWS_INSTALLER ${CMAKE_CURRENT_BINARY_DIR}/kx-firmware-updater-${PROJECT_VERSION}-win64-setup.exe)
    set(KX_WINDOWS_INSTALLED_EXE ${CMAKE_CURRENT_BINARY_DIR}/installer/kx-firmware-updater.exe)
    add_custom_command(OUTPUT ${KX_WINDOWS_INSTALLER}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/installer
        COMMAND ${CMAKE_STRIP} -o ${KX_WINDOWS_INSTALLED_EXE} $<TARGET_FILE:kx-firmware-updater>
        COMMAND ${KX_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DEXE_FILE=${KX_WINDOWS_INSTALLED_EXE} -DICON_FILE=${kxIcon}
                -DLICENSE_FILE=${PROJECT_SOURCE_DIR}/LICENSE -DSTANDIN=${kxStandin} -DOUT_FILE=${KX_WINDOWS_INSTALLER}
                ${kxWindowsResources}/installer.nsi
        DEPENDS kx-firmware-updater ${kxWindowsResources}/installer.nsi ${kxIcon}
        COMMENT "Writing the Windows installer"
        VERBATIM)
    add_custom_target(kx_windows_installer DEPENDS ${KX_WINDOWS_INSTALLER})
endif()
