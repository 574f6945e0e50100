# The Debian package: `cpack -G DEB` in the build folder packs what `cmake --install` installs under /usr.
# The libraries the programs link are found by dpkg-shlibdeps; Qt's plugins are loaded at run time, so the
# packages that hold them are named by hand.
set(CPACK_PACKAGE_NAME sift-gate)
set(CPACK_PACKAGE_VENDOR "Sift-Gate developers")
set(CPACK_PACKAGE_CONTACT "${SIFTGATE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "challenge-and-response spam filter for POP3 mailboxes")
# Lines of at most 79 characters, as Debian shows them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Sift-Gate sits in the tray and protects POP3 mailboxes by challenge and\n"
    "response. It reads only the headers of waiting mail, leaves wanted mail for\n"
    "the user's own mail program, removes the rest from the server and keeps a\n"
    "copy of it. Unknown senders get a challenge mail whose code is drawn into a\n"
    "picture; a sender who answers with the code is approved for good.\n"
    "siftgate-check checks every account once without a desktop, for a server or\n"
    "a systemd timer.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SIFTGATE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xcb and the other platform plugins, and the SQLite driver the address import reads other programs' books with.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${SIFTGATE_WEBSITE}")

include(CPack)
