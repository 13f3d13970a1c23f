# Where the plugins install, below the install prefix: the LV2 bundle in
# <libdir>/lv2, the LADSPA library in <libdir>/ladspa. GNUInstallDirs gives
# the multiarch library folder (lib/x86_64-linux-gnu) for a /usr prefix on
# Debian, where sox and lilv look, and lib elsewhere (/usr/local, ~/.local).
# The tool reads the same two folders to find the plugins beside itself.
include(GNUInstallDirs)
set(TAMBORIX_LV2_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/lv2)
set(TAMBORIX_LADSPA_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/ladspa)
