#!/usr/bin/perl
# The Perl XBase side of the interoperability tests: reads and writes DBF
# tables with XBase.pm and reads NDX indexes with XBase::Index, printing what it
# sees as JSON on standard output (bytes as Latin-1 code points).
#
#   xbase_peer.pl dump TABLE            fields and every record, deletion flag first
#   xbase_peer.pl create TABLE CONTENT  CONTENT (JSON): {"fields": [[name, type, len, dec]],
#                                       "records": [[value, ...]]}; values null for blank
#   xbase_peer.pl update TABLE OPS      OPS (JSON): [["set", recno0, {field: value}],
#                                       ["append", [value, ...]], ["delete", recno0]]
#   xbase_peer.pl ndx-walk INDEX        the header and every (key, record number) in order;
#                                       character keys as hexadecimal text
#   xbase_peer.pl ndx-seek INDEX KEYS   KEYS (JSON): list of keys (hex text for character
#                                       indexes, numbers otherwise); for each, the first
#                                       (key, record number) at or after it, or null
use strict;
use warnings;
use XBase;
use XBase::Index;
use JSON::PP;

my $json = JSON::PP->new->latin1->canonical;

sub slurp_json {
    my ($file) = @_;
    open(my $fh, '<:raw', $file) or die "$file: $!\n";
    local $/;
    my $text = <$fh>;
    close $fh;
    return $json->decode($text);
}

sub fail { print STDERR "xbase_peer: @_\n"; exit 1; }

my ($command, @args) = @ARGV;
defined $command or fail("no command");

if ($command eq 'dump') {
    my $table = XBase->new($args[0]) or fail(XBase->errstr);
    my @types = $table->field_types;
    my @fields;
    my @names = $table->field_names;
    my @lengths = $table->field_lengths;
    my @decimals = $table->field_decimals;
    for my $i (0 .. $#names) {
        push @fields, [$names[$i], $types[$i], $lengths[$i] + 0, ($decimals[$i] // 0) + 0];
    }
    my @records;
    for my $n (0 .. $table->last_record) {
        my @values = $table->get_record($n);
        @values or fail("record $n: " . $table->errstr);
        my $deleted = shift @values;
        push @records, { deleted => $deleted ? 1 : 0,
                         values => [map { defined $_ ? "$_" : undef } @values] };
    }
    print $json->encode({ fields => \@fields, count => $table->last_record + 1,
                          records => \@records }), "\n";
    $table->close;
} elsif ($command eq 'create') {
    my $content = slurp_json($args[1]);
    my @f = @{ $content->{fields} };
    my $table = XBase->create(
        name           => $args[0],
        field_names    => [map { $_->[0] } @f],
        field_types    => [map { $_->[1] } @f],
        field_lengths  => [map { $_->[2] } @f],
        field_decimals => [map { $_->[3] } @f],
    ) or fail(XBase->errstr);
    my $n = 0;
    for my $record (@{ $content->{records} }) {
        $table->set_record($n++, @$record) or fail($table->errstr);
    }
    $table->close;
    print $json->encode({ written => $n }), "\n";
} elsif ($command eq 'update') {
    my $ops = slurp_json($args[1]);
    my $table = XBase->new($args[0]) or fail(XBase->errstr);
    for my $op (@$ops) {
        my ($what, @rest) = @$op;
        if ($what eq 'set') {
            $table->update_record_hash($rest[0], %{ $rest[1] }) or fail($table->errstr);
        } elsif ($what eq 'append') {
            $table->set_record($table->last_record + 1, @{ $rest[0] }) or fail($table->errstr);
        } elsif ($what eq 'delete') {
            $table->delete_record($rest[0]) or fail($table->errstr);
        } else {
            fail("unknown update $what");
        }
    }
    $table->close;
    print $json->encode({ done => scalar @$ops }), "\n";
} elsif ($command eq 'ndx-walk' or $command eq 'ndx-seek') {
    my $index = XBase::Index->new($args[0]) or fail(XBase::Index->errstr);
    my $numeric = $index->{key_type} ? 1 : 0;
    my $show = sub {
        my ($key, $recno) = @_;
        return undef unless defined $recno;
        return [$numeric ? $key + 0 : unpack('H*', $key), $recno + 0];
    };
    my %header = (
        root => $index->{start_page} + 0, next_block => $index->{total_pages} + 0,
        key_length => $index->{key_length} + 0, keys_per_block => $index->{keys_per_page} + 0,
        numeric => $numeric, group_length => $index->{key_record_length} + 0,
        unique => ($index->{unique} // 0) + 0, expression => $index->{key_string},
    );
    if ($command eq 'ndx-walk') {
        $index->prepare_select or fail(XBase::Index->errstr);
        my @entries;
        while (my ($key, $recno) = $index->fetch) {
            push @entries, $show->($key, $recno);
        }
        print $json->encode({ header => \%header, entries => \@entries }), "\n";
    } else {
        my $keys = slurp_json($args[1]);
        my @found;
        for my $key (@$keys) {
            my $wanted = $numeric ? $key : pack('H*', $key);
            $index->prepare_select_eq($wanted) or fail("seek failed");
            my ($k, $r) = $index->fetch;
            push @found, $show->($k, $r);
        }
        print $json->encode({ header => \%header, found => \@found }), "\n";
    }
} else {
    fail("unknown command $command");
}
