# Times commands against each other in rounds: every round runs each
# command once, after its own preparation, in an order that rotates from
# round to round, so that no command always runs right after the same
# neighbour (a disk's write-back lands on whoever comes next). Ratios are
# taken within a round, which cancels most of the load another process puts
# on a shared machine.
#
#   perl bench/pairs.pl RUNS OUT.json NAME PREPARE COMMAND [NAME PREPARE COMMAND ...]
#
# Writes every time to OUT.json; prints nothing but progress dots on stderr.
use strict;
use warnings;
use Time::HiRes qw(time);
use JSON::PP;

my ($runs, $out, @spec) = @ARGV;
die "usage: pairs.pl RUNS OUT NAME PREPARE COMMAND ...\n" if !$runs || @spec % 3 || !@spec;
my @cmds;
push @cmds, { name => shift @spec, prepare => shift @spec, command => shift @spec } while @spec;

my %times = map { $_->{name} => [] } @cmds;
my @rounds;
for my $round (0 .. $runs - 1) {
  my %this;
  for my $k (0 .. $#cmds) {
    my $c = $cmds[($k + $round) % @cmds];
    system("bash", "-c", $c->{prepare}) == 0 or die "pairs: preparing $c->{name} failed\n";
    my $t0 = time;
    system("bash", "-c", $c->{command}) == 0 or die "pairs: $c->{name} failed: $c->{command}\n";
    my $t = time - $t0;
    push @{ $times{ $c->{name} } }, $t;
    $this{ $c->{name} } = $t;
    print STDERR ".";
  }
  push @rounds, \%this;
}
print STDERR "\n";
open(my $fh, ">", $out) or die "$out: $!";
print $fh JSON::PP->new->canonical->pretty->encode({ commands => [map { $_->{name} } @cmds], rounds => \@rounds });
close($fh);
