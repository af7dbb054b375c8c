# `cmake --install build` puts the program under the prefix (default ~/.local)
# and writes its desktop entry with the link scheme to
# $XDG_DATA_HOME/applications/<identifier>.desktop (~/.local/share when unset),
# then asks xdg-mime to make it the handler of tessaril: links.
if(TARGET tessaril-desktop)
  install(TARGETS tessaril-desktop RUNTIME DESTINATION bin)
  install(CODE "
    set(program \"\${CMAKE_INSTALL_PREFIX}/bin/tessaril-desktop\")
    if(DEFINED ENV{XDG_DATA_HOME} AND NOT \"\$ENV{XDG_DATA_HOME}\" STREQUAL \"\")
      set(data_home \"\$ENV{XDG_DATA_HOME}\")
    else()
      set(data_home \"\$ENV{HOME}/.local/share\")
    endif()
    set(entry \"\${data_home}/applications/${TESSARIL_APP_ID}.desktop\")
    file(MAKE_DIRECTORY \"\${data_home}/applications\")
    string(REPLACE \"\\\\\" \"\\\\\\\\\" quoted \"\${program}\")
    string(REPLACE \"\\\"\" \"\\\\\\\"\" quoted \"\${quoted}\")
    file(WRITE \"\${entry}\" \"[Desktop Entry]
Type=Application
Name=Tessaril
Comment=Your meeting notes, and a recorder for your calls
Exec=\\\"\${quoted}\\\" %u
Icon=${TESSARIL_APP_ID}
Terminal=false
Categories=Office;AudioVideo;
MimeType=x-scheme-handler/tessaril;
StartupWMClass=tessaril-desktop
\")
    message(STATUS \"Desktop entry: \${entry}\")
    find_program(xdg_mime xdg-mime)
    if(xdg_mime)
      execute_process(COMMAND \${xdg_mime} default ${TESSARIL_APP_ID}.desktop x-scheme-handler/tessaril
                      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    endif()
    find_program(update_db update-desktop-database)
    if(update_db)
      execute_process(COMMAND \${update_db} \"\${data_home}/applications\" OUTPUT_QUIET ERROR_QUIET)
    endif()
  ")
  install(FILES ${CMAKE_SOURCE_DIR}/icons/128x128.png DESTINATION share/icons/hicolor/128x128/apps
          RENAME ${TESSARIL_APP_ID}.png)
endif()
