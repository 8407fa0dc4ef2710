# Runs COMMAND... in each running user manager's environment, as its user,
# where systemctl --user reaches the manager through the manager's own
# socket. deb-systemd-invoke --user goes through systemctl --machine, which
# on Debian 13 needs machined (systemd-container), which Debian does not
# install by default.
each_user_manager() {
  for run in /run/user/[0-9]*; do
    [ -S "$run/systemd/private" ] || continue
    uid=${run##*/}
    gid=$(id -g "$uid" 2>/dev/null) || continue
    setpriv --reuid="$uid" --regid="$gid" --clear-groups \
      env XDG_RUNTIME_DIR="$run" "$@" >/dev/null 2>&1 || true
  done
}
