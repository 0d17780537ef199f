#!/usr/bin/perl
# Makes every entry of an archive root's (uid and gid 0, owner and group
# "root"), changing nothing else: the archive is read on standard input and
# written on standard output.
#   root-owned.pl tar    a tar in ustar form, uncompressed
#   root-owned.pl zip    a ZIP, whose entries may carry a Unix UID/GID field
# Anything else in the archive, such as a pax header, stops it with an error
# rather than be passed on unchanged.
use strict;
use warnings;

my $format = shift // '';
binmode STDIN;
binmode STDOUT;
my $data = do { local $/; <STDIN> };

if ($format eq 'tar') {
    my $at = 0;
    while (1) {
        die "root-owned.pl: the tar ends without its end blocks\n" if $at + 512 > length $data;
        my $header = substr($data, $at, 512);
        last if $header eq "\0" x 512;
        die "root-owned.pl: a header in other than ustar form at $at\n"
            unless substr($header, 257, 6) eq "ustar\0";
        die "root-owned.pl: an entry of type ", substr($header, 156, 1), " at $at\n"
            unless substr($header, 156, 1) =~ /^[0-7\0]$/;
        # The fields as libarchive writes them: octal, then a blank and a NUL.
        substr($header, 108, 8) = "000000 \0";
        substr($header, 116, 8) = "000000 \0";
        substr($header, 265, 32) = pack('a32', 'root');
        substr($header, 297, 32) = pack('a32', 'root');
        substr($header, 148, 8) = ' ' x 8;
        substr($header, 148, 8) = sprintf("%06o\0 ", unpack('%32C*', $header));
        substr($data, $at, 512) = $header;
        my $size = oct(unpack('A12', substr($header, 124, 12)) =~ s/\0.*//sr);
        $at += 512 * (1 + int(($size + 511) / 512));
    }
} elsif ($format eq 'zip') {
    # The central directory names each entry's local header; each has an
    # extra field of its own.
    my $end = rindex($data, "PK\x05\x06");
    die "root-owned.pl: no end of central directory\n" if $end < 0;
    my ($count, $offset) = unpack('x10 v x4 V', substr($data, $end, 22));
    for (1 .. $count) {
        die "root-owned.pl: no central directory entry at $offset\n"
            unless substr($data, $offset, 4) eq "PK\x01\x02";
        my ($name, $extra, $comment, $local) = unpack('x28 v v v x8 V', substr($data, $offset, 46));
        zero_owner($offset + 46 + $name, $extra);
        die "root-owned.pl: no local header at $local\n" unless substr($data, $local, 4) eq "PK\x03\x04";
        my ($local_name, $local_extra) = unpack('x26 v v', substr($data, $local, 30));
        zero_owner($local + 30 + $local_name, $local_extra);
        $offset += 46 + $name + $extra + $comment;
    }
} else {
    die "usage: root-owned.pl tar|zip <archive >root-owned-archive\n";
}
print $data;

# Zeroes the UID and GID of the Unix field (0x7875) in the extra field of
# `length` bytes at `at`.
sub zero_owner {
    my ($at, $length) = @_;
    my $stop = $at + $length;
    while ($at + 4 <= $stop) {
        my ($id, $size) = unpack('v v', substr($data, $at, 4));
        if ($id == 0x7875) {
            my $field = $at + 4;
            my $uid_size = unpack('C', substr($data, $field + 1, 1));
            substr($data, $field + 2, $uid_size) = "\0" x $uid_size;
            my $gid_size = unpack('C', substr($data, $field + 2 + $uid_size, 1));
            substr($data, $field + 3 + $uid_size, $gid_size) = "\0" x $gid_size;
        }
        $at += 4 + $size;
    }
}
