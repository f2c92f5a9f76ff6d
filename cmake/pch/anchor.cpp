// The one source of the precompiled-header targets: the header is what they
// build, and every other target reuses it.
