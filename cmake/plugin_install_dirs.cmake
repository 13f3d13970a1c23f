# Where the plugins install, below the install prefix: the LV2 bundle in
# <libdir>/lv2, the LADSPA library in <libdir>/ladspa. GNUInstallDirs gives
# the multiarch library folder (lib/x86_64-linux-gnu) for a /usr prefix on
# Debian, where sox and lilv look, and lib elsewhere (/usr/local, ~/.local).
# The tool reads the same two folders to find the plugins beside itself.
include(GNUInstallDirs)
set(TAMBORIX_LV2_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/lv2)
set(TAMBORIX_LADSPA_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/ladspa)
# The VLC module in VLC's own plugin folder below the prefix,
# lib/<multiarch>/vlc/plugins/audio_filter, as Debian's VLC has it; the
# mpv script where mpv's script folders are mirrored, share/mpv/scripts.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(TAMBORIX_VLC_INSTALL_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/vlc/plugins/audio_filter)
else()
  set(TAMBORIX_VLC_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/vlc/plugins/audio_filter)
endif()
set(TAMBORIX_MPV_SCRIPT_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/mpv/scripts)
