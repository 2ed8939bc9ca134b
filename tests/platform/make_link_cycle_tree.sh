#!/bin/sh
# Makes the folder tree with link cycles that the image walk's tests walk
# under Wine, which cannot make symbolic links itself:
#   make_link_cycle_tree.sh FOLDER
# root/a.jpg and root/sub/b.png with links that lead back into the walk,
# cycle/x and cycle/y linking to each other, and root.inode with the inode
# number of root, which Wine reports as the folder's file index.
set -eu
tree="$1"
rm -rf "$tree"
mkdir -p "$tree/root/sub" "$tree/cycle/x" "$tree/cycle/y"
printf x >"$tree/root/a.jpg"
printf x >"$tree/root/sub/b.png"
ln -s . "$tree/root/sub/self"
ln -s .. "$tree/root/sub/up"
ln -s "$(cd "$tree/root" && pwd)" "$tree/root/sub/top"
ln -s up "$tree/root/sub/up_again"
printf x >"$tree/cycle/x/x.jpg"
printf x >"$tree/cycle/y/y.jpg"
ln -s ../y "$tree/cycle/x/to_y"
ln -s ../x "$tree/cycle/y/to_x"
stat -c %i "$tree/root" >"$tree/root.inode"
