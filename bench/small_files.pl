# Writes N small files (256 B to 4 KiB of printable text, the same every
# time) into DIR, 1,000 per sub-folder d000, d001, ...
#   perl bench/small_files.pl DIR N
my ($dir, $n) = @ARGV;
srand(42);
for my $i (0 .. $n - 1) {
  my $sub = sprintf("%s/d%03d", $dir, $i / 1000);
  mkdir $sub unless -d $sub;
  open(my $fh, ">", sprintf("%s/f%06d.txt", $sub, $i)) or die "$sub: $!";
  print $fh join("", map { chr(32 + int(rand(90))) } 1 .. (256 + int(rand(3840))));
  close($fh);
}
