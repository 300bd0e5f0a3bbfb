# The relay's windows, panels, their images and the desktop services they use (paths relative
# to relay/; this file is included from relay/CMakeLists.txt).

# The images are drawn as SVG under resources/svg/ and rendered to the raster names the program
# loads at build time.
add_executable(skyrelay_svgtopng resources/svgtopng.cpp)
target_link_libraries(skyrelay_svgtopng PRIVATE skyrelay_common Qt5::Gui Qt5::Svg)
set_target_properties(skyrelay_svgtopng PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tools)

set(SKYRELAY_ASSETS ${CMAKE_CURRENT_BINARY_DIR}/assets)
set(SKYRELAY_RENDERED_IMAGES)
# drawing | image | size in pixels
foreach(image IN ITEMS
        "OrvaneSkyrelay|OrvaneSkyrelay.png|128"
        "OrvaneSkyrelay_error|OrvaneSkyrelay_error.png|128"
        "logo|logo.png|300"
        "logo|logo.jpg|300"
        "icon-settings|icon-settings.png|64"
        "icon-globe|icon-globe.png|64")
    string(REPLACE "|" ";" image "${image}")
    list(GET image 0 drawing)
    list(GET image 1 output)
    list(GET image 2 size)
    add_custom_command(
        OUTPUT ${SKYRELAY_ASSETS}/${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${SKYRELAY_ASSETS}
        COMMAND skyrelay_svgtopng ${CMAKE_CURRENT_SOURCE_DIR}/resources/svg/${drawing}.svg ${SKYRELAY_ASSETS}/${output} ${size}
        DEPENDS skyrelay_svgtopng ${CMAKE_CURRENT_SOURCE_DIR}/resources/svg/${drawing}.svg
        COMMENT "Rendering ${output}"
        VERBATIM)
    list(APPEND SKYRELAY_RENDERED_IMAGES ${SKYRELAY_ASSETS}/${output})
endforeach()
# The application icon for the desktop's icon theme (hicolor), in the sizes desktops ask for;
# scripts/register-url-handler installs them for the user, so "Icon=skyrelayapp" resolves.
set(SKYRELAY_THEME_ICONS ${CMAKE_BINARY_DIR}/share/icons/hicolor)
foreach(size IN ITEMS 16 22 24 32 48 64 128 256)
    set(icon ${SKYRELAY_THEME_ICONS}/${size}x${size}/apps/skyrelayapp.png)
    add_custom_command(
        OUTPUT ${icon}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${SKYRELAY_THEME_ICONS}/${size}x${size}/apps
        COMMAND skyrelay_svgtopng ${CMAKE_CURRENT_SOURCE_DIR}/resources/svg/OrvaneSkyrelay.svg ${icon} ${size}
        DEPENDS skyrelay_svgtopng ${CMAKE_CURRENT_SOURCE_DIR}/resources/svg/OrvaneSkyrelay.svg
        COMMENT "Rendering the ${size}x${size} application icon"
        VERBATIM)
    list(APPEND SKYRELAY_RENDERED_IMAGES ${icon})
endforeach()
add_custom_command(
    OUTPUT ${SKYRELAY_THEME_ICONS}/scalable/apps/skyrelayapp.svg
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/resources/svg/OrvaneSkyrelay.svg
            ${SKYRELAY_THEME_ICONS}/scalable/apps/skyrelayapp.svg
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/svg/OrvaneSkyrelay.svg
    VERBATIM)
list(APPEND SKYRELAY_RENDERED_IMAGES ${SKYRELAY_THEME_ICONS}/scalable/apps/skyrelayapp.svg)

configure_file(resources/skyrelayapp.qrc.in ${CMAKE_CURRENT_BINARY_DIR}/skyrelayapp.qrc @ONLY)
qt5_add_resources(SKYRELAY_VIEW_RESOURCES ${CMAKE_CURRENT_BINARY_DIR}/skyrelayapp.qrc)
set_source_files_properties(${SKYRELAY_VIEW_RESOURCES} PROPERTIES SKIP_AUTOGEN ON)

set(SKYRELAY_VIEW_SOURCES
    platform/AutostartEntry.h
    platform/DocumentViewer.h
    platform/FileManager.h
    platform/SetupProgram.h
    $<$<PLATFORM_ID:Linux>:platform/AutostartEntryLinux.cpp>
    $<$<PLATFORM_ID:Linux>:platform/DocumentViewerLinux.cpp>
    $<$<PLATFORM_ID:Linux>:platform/FileManagerLinux.cpp>
    $<$<PLATFORM_ID:Linux>:platform/SetupProgramLinux.cpp>
    viewcomponents/LoginWidget.cpp
    viewcomponents/LoginWidget.h
    viewcomponents/SettingsButton.cpp
    viewcomponents/SettingsButton.h
    viewcomponents/SettingsWidget.cpp
    viewcomponents/SettingsWidget.h
    viewcomponents/SignedInWidget.cpp
    viewcomponents/SignedInWidget.h
    views/SimConnectStatusView.cpp
    views/SimConnectStatusView.h
    views/SkyRelayAppView.cpp
    views/SkyRelayAppView.h
    views/ViewResources.cpp
    views/ViewResources.h
    ${SKYRELAY_RENDERED_IMAGES}
    ${SKYRELAY_VIEW_RESOURCES}
)
