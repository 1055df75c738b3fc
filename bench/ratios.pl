# Reads the rounds pairs.pl wrote and prints one line per comparison: the
# median of the per-round ratios, their range, and the median times.
#
#   perl bench/ratios.pl OUT.json LABEL NAME REFERENCE [NAME REFERENCE ...]
use strict;
use warnings;
use JSON::PP;

my ($file, $label, @pairs) = @ARGV;
open(my $fh, "<", $file) or die "$file: $!";
my $data = decode_json(do { local $/; <$fh> });
sub median { my @s = sort { $a <=> $b } @_; my $n = @s; $n % 2 ? $s[$n / 2] : ($s[$n / 2 - 1] + $s[$n / 2]) / 2 }
while (my ($name, $ref) = splice(@pairs, 0, 2)) {
  my @r = map { $_->{$name} / $_->{$ref} } @{ $data->{rounds} };
  my @a = map { $_->{$name} } @{ $data->{rounds} };
  my @b = map { $_->{$ref} } @{ $data->{rounds} };
  my @s = sort { $a <=> $b } @r;
  printf "%-24s %-22s vs %-14s %.2fx (%.2f-%.2f, %d rounds)  median %.3f s vs %.3f s\n",
    $label, $name, $ref, median(@r), $s[0], $s[-1], scalar @r, median(@a), median(@b);
}
