#!/bin/sh
# Makes the folder tree with folder links that the image walk's tests walk
# under Wine, which cannot make symbolic links itself:
#   make_link_cycle_tree.sh FOLDER
# root/a.jpg and root/sub/b.png with links that lead back into the walk,
# cycle/x and cycle/y linking to each other, fan/level0 to fan/level10 with
# two links (a, b) in each level to the next and pic.jpg in the last, and
# root.inode with the inode number of root, which Wine reports as the
# folder's file index.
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
fan_levels=10
level=0
while [ "$level" -lt "$fan_levels" ]; do
    mkdir -p "$tree/fan/level$level"
    ln -s "../level$((level + 1))" "$tree/fan/level$level/a"
    ln -s "../level$((level + 1))" "$tree/fan/level$level/b"
    level=$((level + 1))
done
mkdir -p "$tree/fan/level$fan_levels"
printf x >"$tree/fan/level$fan_levels/pic.jpg"
stat -c %i "$tree/root" >"$tree/root.inode"
