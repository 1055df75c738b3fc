# Test files kept out of the Windows build: they make their fixtures with
# POSIX calls that have no Windows counterpart (FIFOs, sockets and device
# files, permission bits and owners, extended attributes, mounts, fork,
# signals, other user ids) or check Linux-only behaviour. The README
# ("Windows: tests under Wine") gives each file's reason.
set(VELLUM_LINUX_ONLY_TEST_FILES
  app/autostart_test             # the XDG autostart entry and HOME-based folders
  platform/file_copy_test        # raw descriptors of the Linux copy paths
  platform/process_test          # fork and exec of this executable
  integration/cli_test           # signals (SIGINT, SIGTERM) and the terminal
  integration/engine_stdio_test  # FIFOs as sources
  integration/faithful_copy_test # owners, ACLs, extended attributes, mounts
  integration/hostile_input_test # mounts
  integration/owner_test         # signals and the Unix socket of the data folder's owner
  integration/run_stdio_test     # signals to a running child
  integration/safety_net_test    # mounts, utimensat(2)
  integration/stdio_bridge_test  # owners and the effective user id
  integration/target_disk_test   # loop and tmpfs mounts
  integration/verify_kill_test   # SIGKILL mid-check
)
list(JOIN VELLUM_LINUX_ONLY_TEST_FILES "|" VELLUM_LINUX_ONLY_TESTS)
set(VELLUM_LINUX_ONLY_TESTS "(${VELLUM_LINUX_ONLY_TESTS})\\.cpp$")
