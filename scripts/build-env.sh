# Sourced by the build scripts from the checkout's root. The compiler cache rewrites the checkout's paths as
# relative ones and leaves the working folder out of its keys, so that the work tree and any clone of it (CI's)
# share its entries.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
