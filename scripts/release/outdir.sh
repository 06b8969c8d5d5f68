# Sourced by scripts/release.sh: the output folder of a release, which the
# script empties, may be one it made itself and nothing else. A release leaves
# in it RELEASE-STAMP, SHA256SUMS, the ZIP and the unpacked Smpl_Kelvane/; a
# folder made before the stamp existed is recognised by exactly the other
# three. Anything else in the folder is someone's, and stops the release.

release_stamp=RELEASE-STAMP
release_project=Smpl_Kelvane

# release_dir_check DIR: whether DIR may be replaced. Prints what it is on
# standard output and returns 0, or says why not on standard error and
# returns 1. Removes nothing.
release_dir_check() {
  local dir=$1 entry name zips=() foreign=() stamp
  if [ -L "$dir" ] || { [ -e "$dir" ] && [ ! -d "$dir" ]; }; then
    echo "release: $dir is not a folder; name a new or empty folder" >&2
    return 1
  fi
  if [ ! -e "$dir" ]; then echo "a new folder"; return 0; fi
  for entry in "$dir"/* "$dir"/.[!.]* "$dir"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=${entry##*/}
    if [ -L "$entry" ]; then
      foreign+=("$name")
    elif [ "$name" = "$release_stamp" ] || [ "$name" = SHA256SUMS ]; then
      [ -f "$entry" ] || foreign+=("$name")
    elif [ "$name" = "$release_project" ]; then
      [ -d "$entry" ] || foreign+=("$name")
    elif [[ $name == "$release_project"-*.zip ]] && [ -f "$entry" ]; then
      zips+=("$name")
    else
      foreign+=("$name")
    fi
  done
  stamp=$dir/$release_stamp
  if [ -f "$stamp" ]; then
    if ! grep -qx "made-by=scripts/release.sh" "$stamp" || ! grep -qx "project=$release_project" "$stamp"; then
      echo "release: $dir holds a $release_stamp that is not this script's for $release_project" \
        "(project: $(sed -n 's/^project=//p' "$stamp" | head -1)); nothing was removed" >&2
      return 1
    fi
  elif [ ${#foreign[@]} -eq 0 ] && [ ${#zips[@]} -eq 0 ] && [ ! -e "$dir/SHA256SUMS" ] && [ ! -e "$dir/$release_project" ]; then
    echo "an empty folder"
    return 0
  elif [ ${#foreign[@]} -gt 0 ] || [ ${#zips[@]} -ne 1 ] || [ ! -f "$dir/SHA256SUMS" ] || [ ! -d "$dir/$release_project" ]; then
    echo "release: $dir was not made by this script: it has no $release_stamp, and it does not hold exactly" \
      "what an earlier release leaves ($release_project-<version>.zip, SHA256SUMS, $release_project/)" >&2
    [ ${#foreign[@]} -gt 0 ] && echo "release: besides those it holds: ${foreign[*]}" >&2
    echo "release: nothing was removed; name a new or empty folder" >&2
    return 1
  fi
  if [ ${#foreign[@]} -gt 0 ]; then
    echo "release: $dir holds a release of $release_project and more that is not one: ${foreign[*]};" \
      "nothing was removed; move those away or name another folder" >&2
    return 1
  fi
  if [ -f "$stamp" ]; then
    echo "an earlier release ($(sed -n 's/^version=//p' "$stamp" | head -1)," \
      "commit $(sed -n 's/^commit=//p' "$stamp" | head -1))"
  else
    echo "an earlier release (${zips[0]}, made before $release_stamp existed)"
  fi
}

# release_dir_stamp DIR VERSION COMMIT: marks DIR as this script's.
release_dir_stamp() {
  printf '%s\n' "# Made by scripts/release.sh, which replaces this folder only while this file says so." \
    "made-by=scripts/release.sh" "project=$release_project" "version=$2" "commit=$3" >"$1/$release_stamp"
}

# release_dir_replace STAGED DIR: puts the finished folder STAGED in DIR's
# place, after checking DIR again (the build took minutes). The earlier
# release is moved aside, not removed, until the new one is in place.
release_dir_replace() {
  local staged=$1 dir=$2 old
  release_dir_check "$dir" >/dev/null || return 1
  if [ -e "$dir" ]; then
    old=$(mktemp -d "$(dirname "$dir")/.${dir##*/}.old.XXXXXX") || return 1
    mv "$dir" "$old/" || { rmdir "$old"; return 1; }
    if ! mv "$staged" "$dir"; then
      mv "$old/${dir##*/}" "$dir"
      rmdir "$old"
      return 1
    fi
    rm -rf "$old"
  else
    mv "$staged" "$dir"
  fi
}
