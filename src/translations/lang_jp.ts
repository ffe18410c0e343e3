<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>BasePage</name>
    <message>
        <source>Manual mode</source>
        <translation>手動モード</translation>
    </message>
</context>
<context>
    <name>BundleFetch</name>
    <message>
        <source>added</source>
        <translation>追加</translation>
    </message>
    <message>
        <source>replaced</source>
        <translation>置き換え</translation>
    </message>
    <message>
        <source>unchanged</source>
        <translation>変更なし</translation>
    </message>
    <message>
        <source>%1 %2 -&gt; %3 (%4 bytes, CRC-32 %5): %6</source>
        <translation>%1 %2 -&gt; %3（%4 バイト、CRC-32 %5）: %6</translation>
    </message>
    <message>
        <source>Network error: </source>
        <translation>ネットワークエラー: </translation>
    </message>
    <message>
        <source>the firmware service offers no image for this model</source>
        <translation>ファームウェアサービスはこのモデルのファームウェアを提供していません</translation>
    </message>
    <message>
        <source>the image offered is not for this model (magic %1)</source>
        <translation>提供されたファームウェアはこのモデル用ではありません（マジック %1）</translation>
    </message>
    <message>
        <source>%1: no device is attached</source>
        <translation>%1: デバイスが接続されていません</translation>
    </message>
</context>
<context>
    <name>BundleManifest</name>
    <message>
        <source>%1 cannot be written: %2</source>
        <translation>%1 を書き込めません: %2</translation>
    </message>
    <message>
        <source>%1 is no bundle: it holds no %2</source>
        <translation>%1 はバンドルではありません: %2 がありません</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>%1 を読み取れません: %2</translation>
    </message>
    <message>
        <source>%1 is too large to be a bundle manifest</source>
        <translation>%1 はバンドルのマニフェストとしては大きすぎます</translation>
    </message>
    <message>
        <source>not a bundle manifest (%1)</source>
        <translation>バンドルのマニフェストではありません（%1）</translation>
    </message>
    <message>
        <source>no JSON object</source>
        <translation>JSON オブジェクトがありません</translation>
    </message>
    <message>
        <source>unknown manifest version %1 (this program reads version %2)</source>
        <translation>不明なマニフェストのバージョン %1 です（このプログラムが読めるのはバージョン %2 です）</translation>
    </message>
    <message>
        <source>its file name is missing or names another folder</source>
        <translation>ファイル名がないか、別のフォルダーを指しています</translation>
    </message>
    <message>
        <source>its version is missing</source>
        <translation>バージョンがありません</translation>
    </message>
    <message>
        <source>its size is missing</source>
        <translation>サイズがありません</translation>
    </message>
    <message>
        <source>its magic or CRC-32 is missing</source>
        <translation>マジックまたは CRC-32 がありません</translation>
    </message>
    <message>
        <source>its SHA-256 is missing or malformed</source>
        <translation>SHA-256 がないか、形式が正しくありません</translation>
    </message>
    <message>
        <source>the entry for %1 is incomplete: %2</source>
        <translation>%1 の項目が不完全です: %2</translation>
    </message>
    <message>
        <source>%1 is %2 bytes long, the manifest says %3</source>
        <translation>%1 は %2 バイトですが、マニフェストでは %3 バイトです</translation>
    </message>
    <message>
        <source>%1 does not match its SHA-256 in the manifest</source>
        <translation>%1 はマニフェストの SHA-256 と一致しません</translation>
    </message>
    <message>
        <source>%1: its magic or CRC-32 differ from the manifest</source>
        <translation>%1: マジックまたは CRC-32 がマニフェストと異なります</translation>
    </message>
    <message>
        <source>%1, named in the manifest for %2, is missing</source>
        <translation>マニフェストで %2 用とされている %1 がありません</translation>
    </message>
    <message>
        <source>%1 cannot be made</source>
        <translation>%1 を作成できません</translation>
    </message>
</context>
<context>
    <name>ChoiceDevicePage</name>
    <message>
        <source>WizardPage</source>
        <translation>ウィザードページ</translation>
    </message>
    <message>
        <source>You should choose device</source>
        <translation>デバイスを選択してください</translation>
    </message>
    <message>
        <source> (SN: %1)</source>
        <translation>（シリアル番号: %1）</translation>
    </message>
    <message>
        <source> (%1)</source>
        <translation>（%1）</translation>
    </message>
</context>
<context>
    <name>CliApp</name>
    <message>
        <source>Shows this help.</source>
        <translation>このヘルプを表示します。</translation>
    </message>
    <message>
        <source>Shows the version of the tool.</source>
        <translation>このツールのバージョンを表示します。</translation>
    </message>
    <message>
        <source>Prints JSON: one object per line.</source>
        <translation>JSON で出力します（1 行に 1 オブジェクト）。</translation>
    </message>
    <message>
        <source>update: prints only errors and the summary.</source>
        <translation>update: エラーと結果の一覧だけを表示します。</translation>
    </message>
    <message>
        <source>The serial device on port &lt;path&gt;, instead of DEVICE.</source>
        <translation>DEVICE の代わりに、ポート &lt;path&gt; のシリアルデバイスを使います。</translation>
    </message>
    <message>
        <source>check: also checks the image against &lt;device&gt;.</source>
        <translation>check: ファームウェアファイルが &lt;device&gt; に適合するかも確認します。</translation>
    </message>
    <message>
        <source>The firmware service at &lt;url&gt; instead of the one in sets.ini.</source>
        <translation>sets.ini のファームウェアサービスの代わりに &lt;url&gt; を使います。</translation>
    </message>
    <message>
        <source>update: writes the image in &lt;file&gt;.</source>
        <translation>update: &lt;file&gt; のファームウェアを書き込みます。</translation>
    </message>
    <message>
        <source>update: writes the latest image the firmware service offers.</source>
        <translation>update: ファームウェアサービスが提供する最新のファームウェアを書き込みます。</translation>
    </message>
    <message>
        <source>update: does not ask before writing.</source>
        <translation>update: 書き込む前に確認しません。</translation>
    </message>
    <message>
        <source>update: updates every attached device the image fits.</source>
        <translation>update: ファームウェアが適合する、接続中のすべてのデバイスを更新します。</translation>
    </message>
    <message>
        <source>Updates the firmware of Korvelant devices.</source>
        <translation>Korvelant 製デバイスのファームウェアを更新します。</translation>
    </message>
    <message>
        <source>Run &quot;%1 --help&quot; for the commands and options.</source>
        <translation>コマンドとオプションは「%1 --help」で確認できます。</translation>
    </message>
    <message>
        <source>no command given</source>
        <translation>コマンドが指定されていません</translation>
    </message>
    <message>
        <source>unknown command &quot;%1&quot;</source>
        <translation>不明なコマンド「%1」</translation>
    </message>
    <message>
        <source>%1 does not take %2</source>
        <translation>%1 では %2 を指定できません</translation>
    </message>
    <message>
        <source>%1: unexpected argument &quot;%2&quot;</source>
        <translation>%1: 予期しない引数「%2」</translation>
    </message>
    <message>
        <source>check: the image FILE is missing</source>
        <translation>check: ファームウェアファイル FILE が指定されていません</translation>
    </message>
    <message>
        <source>check: give --device or --port, not both</source>
        <translation>check: --device と --port は、どちらか一方だけを指定してください</translation>
    </message>
    <message>
        <source>%1 --all: no DEVICE or --port with --all</source>
        <translation>%1 --all: --all と一緒に DEVICE や --port は指定できません</translation>
    </message>
    <message>
        <source>%1: DEVICE or --port PATH is missing</source>
        <translation>%1: DEVICE または --port PATH が指定されていません</translation>
    </message>
    <message>
        <source>%1: give DEVICE or --port, not both</source>
        <translation>%1: DEVICE と --port は、どちらか一方だけを指定してください</translation>
    </message>
    <message>
        <source>--server %1: not an http or https address</source>
        <translation>--server %1: http または https のアドレスではありません</translation>
    </message>
    <message>
        <source>update --all: updates up to &lt;n&gt; devices at once (default 1; station: 4).</source>
        <translation>update --all: 最大 &lt;n&gt; 台のデバイスを同時に更新します（既定値は 1、station では 4）。</translation>
    </message>
    <message>
        <source>station: --jobs takes a number from 1</source>
        <translation>station: --jobs には 1 以上の数を指定します</translation>
    </message>
    <message>
        <source>update: --jobs needs --all</source>
        <translation>update: --jobs は --all と一緒に指定してください</translation>
    </message>
    <message>
        <source>update: --jobs takes a number from 1</source>
        <translation>update: --jobs には 1 以上の数を指定してください</translation>
    </message>
    <message>
        <source>No device is attached.</source>
        <translation>デバイスが接続されていません。</translation>
    </message>
    <message>
        <source>#</source>
        <translation>番号</translation>
    </message>
    <message>
        <source>Kind</source>
        <translation>種類</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>モデル</translation>
    </message>
    <message>
        <source>Serial</source>
        <translation>シリアル番号</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>ポート</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>モード</translation>
    </message>
    <message>
        <source>%1: sound image, magic %2, %3 payload bytes, CRC-32 %4, %5</source>
        <translation>%1: 正常なファームウェアファイル（マジック %2、データ %3 バイト、CRC-32 %4、%5）</translation>
    </message>
    <message>
        <source>one pass</source>
        <translation>1 回で書き込み</translation>
    </message>
    <message>
        <source>two passes (first %1 bytes)</source>
        <translation>2 回に分けて書き込み（1 回目は %1 バイト）</translation>
    </message>
    <message>
        <source>stopped by the user.</source>
        <translation>ユーザーによって中止されました。</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>不明</translation>
    </message>
    <message>
        <source>Revision</source>
        <translation>リビジョン</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>ファームウェア</translation>
    </message>
    <message>
        <source>Magic</source>
        <translation>マジック</translation>
    </message>
    <message>
        <source>bootloader (the device waits there for an update)</source>
        <translation>ブートローダー（デバイスは更新を待っています）</translation>
    </message>
    <message>
        <source>%1: the firmware service offers %2; the device has %3 (%4)</source>
        <translation>%1: ファームウェアサービスの提供バージョンは %2、デバイスのバージョンは %3 です（%4）</translation>
    </message>
    <message>
        <source>newer firmware is available</source>
        <translation>新しいファームウェアが入手可能です</translation>
    </message>
    <message>
        <source>the device has the latest firmware</source>
        <translation>デバイスのファームウェアは最新です</translation>
    </message>
    <message>
        <source>%1: fits %2 (firmware %3)</source>
        <translation>%1: %2 に適合します（ファームウェア %3）</translation>
    </message>
    <message>
        <source>%1: no device is attached</source>
        <translation>%1: デバイスが接続されていません</translation>
    </message>
    <message>
        <source>About to write:</source>
        <translation>次の書き込みを行います:</translation>
    </message>
    <message>
        <source>  %1 (firmware %2) &lt;- %3, %4 bytes</source>
        <translation>  %1（ファームウェア %2）&lt;- %3、%4 バイト</translation>
    </message>
    <message>
        <source>Write the firmware now? [y/N] </source>
        <translation>今すぐファームウェアを書き込みますか？ [y/N] </translation>
    </message>
    <message>
        <source>not written (declined)</source>
        <translation>書き込みませんでした（拒否）</translation>
    </message>
    <message>
        <source>not started (stopped)</source>
        <translation>開始しませんでした（中止）</translation>
    </message>
    <message>
        <source>skipped: %1</source>
        <translation>スキップ: %1</translation>
    </message>
    <message>
        <source>%1: nothing written; the devices stay in their bootloaders until they are updated or powered off and on.</source>
        <translation>%1: 何も書き込んでいません。デバイスは、更新されるか電源を入れ直すまでブートローダーのままです。</translation>
    </message>
    <message>
        <source>Unit</source>
        <translation>デバイス</translation>
    </message>
    <message>
        <source>From</source>
        <translation>更新前</translation>
    </message>
    <message>
        <source>To</source>
        <translation>更新後</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>結果</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>時間</translation>
    </message>
    <message>
        <source>%1: updated to %2 in %3 s</source>
        <translation>%1: %3 秒で %2 に更新しました</translation>
    </message>
    <message>
        <source>Each run writes a log into %1 (the newest %2 are kept).</source>
        <translation>実行ごとのログは %1 に書き込まれます（新しいものから %2 件を保存します）。</translation>
    </message>
    <message>
        <source>The shared history database at &lt;url&gt; (postgresql://user@host[:port]/database) instead of the one in sets.ini.</source>
        <translation>sets.ini の共有履歴データベースの代わりに &lt;url&gt;（postgresql://user@host[:port]/database）を使います。</translation>
    </message>
    <message>
        <source>history: the attempts from &lt;date&gt; on (YYYY-MM-DD, or with a time).</source>
        <translation>history: &lt;date&gt; 以降の更新を表示します（YYYY-MM-DD、または時刻付き）。</translation>
    </message>
    <message>
        <source>history: the attempts of station &lt;name&gt;.</source>
        <translation>history: ステーション &lt;name&gt; の更新を表示します。</translation>
    </message>
    <message>
        <source>history: only the attempts that failed or did not finish.</source>
        <translation>history: 失敗した更新と完了しなかった更新だけを表示します。</translation>
    </message>
    <message>
        <source>history: prints CSV with a header line.</source>
        <translation>history: 見出し行付きの CSV で出力します。</translation>
    </message>
    <message>
        <source>history: reads this station&apos;s own history, not the shared one.</source>
        <translation>history: 共有の履歴ではなく、このステーション自身の履歴を読みます。</translation>
    </message>
    <message>
        <source>history: give --json or --csv, not both</source>
        <translation>history: --json と --csv は、どちらか一方だけを指定してください</translation>
    </message>
    <message>
        <source>history: --since %1: not a date (YYYY-MM-DD)</source>
        <translation>history: --since %1: 日付（YYYY-MM-DD）ではありません</translation>
    </message>
    <message>
        <source>Reaches the firmware service through the HTTP proxy at &lt;url&gt; (http://[user[:password]@]host:port), or directly with &quot;none&quot;, instead of the proxy of sets.ini or the system.</source>
        <translation>sets.ini またはシステムのプロキシの代わりに、&lt;url&gt; の HTTP プロキシ (http://[user[:password]@]host:port) を経由して、または &quot;none&quot; で直接、ファームウェアサービスに接続します。</translation>
    </message>
    <message>
        <source>update, station: writes the image the bundle in &lt;dir&gt; holds for the unit&apos;s model.</source>
        <translation>update, station: &lt;dir&gt; のバンドルにあるユニットのモデル用ファームウェアを書き込みます。</translation>
    </message>
    <message>
        <source>fetch: the bundle folder &lt;dir&gt; the images are written into.</source>
        <translation>fetch: ファームウェアを保存するバンドルフォルダー &lt;dir&gt;。</translation>
    </message>
    <message>
        <source>fetch: the images for the attached units.</source>
        <translation>fetch: 接続されているユニット用のファームウェアを取得します。</translation>
    </message>
    <message>
        <source>station, update --bundle: writes units that already run the offered version.</source>
        <translation>station, update --bundle: 提供されるバージョンで動作中のユニットにも書き込みます。</translation>
    </message>
    <message>
        <source>list, info, check, latest, fetch, update, station or history.</source>
        <translation>list、info、check、latest、fetch、update、station または history。</translation>
    </message>
    <message>
        <source>station: --file FILE, --latest or --bundle DIR is needed (one of them)</source>
        <translation>station: --file FILE、--latest、--bundle DIR のいずれか一つが必要です</translation>
    </message>
    <message>
        <source>update: --file FILE, --latest or --bundle DIR is needed (one of them)</source>
        <translation>update: --file FILE、--latest、--bundle DIR のいずれか一つが必要です</translation>
    </message>
    <message>
        <source>update: --force needs --bundle</source>
        <translation>update: --force には --bundle が必要です</translation>
    </message>
    <message>
        <source>fetch: --to DIR is needed</source>
        <translation>fetch: --to DIR が必要です</translation>
    </message>
    <message>
        <source>fetch: MODEL... or --attached is needed (one of them)</source>
        <translation>fetch: MODEL... または --attached のどちらか一方が必要です</translation>
    </message>
    <message>
        <source>Usage: %1 [options] command [argument]
Updates the firmware of Korvelant devices.

Commands:
  list [--json]                  the attached devices
  info DEVICE [--json]           puts the device into its bootloader and shows
                                 what it reports
  check FILE [--device DEVICE]   checks an image file and, with a device,
                                 whether it fits that device
  latest DEVICE [--server URL]   the version the firmware service offers
  fetch (MODEL... | --attached) --to DIR
                                 writes the newest image of each model into
                                 the bundle folder DIR, for use without Internet
  update DEVICE (--file FILE | --latest | --bundle DIR) [--yes] [--force]
                                 writes the image into the device
  update --all (--file FILE | --latest | --bundle DIR) [--yes] [--jobs N]
                                 updates every attached device the image fits
  station (--file FILE | --latest | --bundle DIR) [--jobs N] [--port PATH]...
          [--force]
                                 updates every unit as it is plugged in, until
                                 Ctrl-C; then prints a summary
  history [SERIAL] [--since DATE] [--station NAME] [--failed]
          [--json | --csv] [--local]
                                 the recorded update attempts, newest first

DEVICE is a serial number, an index from &quot;list&quot;, or --port PATH for a
serial device on a given port. MODEL is a model as the firmware service
names it (nx65orbit) or as the wizard shows it (&quot;NX-65 ORBIT&quot;). With
--bundle a unit already running the bundle&apos;s version is left as it is.

Options:
  -h, --help          %2
  -v, --version       %3
  --json              %4
  -q, --quiet         %5
  --port &lt;path&gt;       %6
  --device &lt;device&gt;   %7
  --server &lt;url&gt;      %8
  --proxy &lt;url&gt;       %24
  --file &lt;file&gt;       %9
  --latest            %10
  --bundle &lt;dir&gt;      %11
  --to &lt;dir&gt;          %12
  --attached          %13
  -y, --yes           %14
  --all               %15
  -j, --jobs &lt;n&gt;      %16
  --force             %17
  --history &lt;url&gt;     %18
  --since &lt;date&gt;      %19
  --station &lt;name&gt;    %20
  --failed            %21
  --csv               %22
  --local             %23

Exit status:
  0    success (also: a unit found current and left alone)
  2    usage error
  3    no such device (history: no attempt recorded for SERIAL)
  4    image refused (image check failed, the image does not fit, or the
       bundle is refused or holds no image for the unit)
  5    device or bootloader failure (fetch: the bundle cannot be written)
  6    network failure (firmware service unreachable or offers no image)
  7    written, but the device did not come back running its new firmware
       in time (15 s; the &quot;restartWaitSeconds&quot; device setting)
  8    history: no history database can be read
  130  stopped by the user (Ctrl-C); the device stays in its bootloader
With --all, station and fetch, the status of the first device or model
that failed. station ends on Ctrl-C, SIGTERM or SIGHUP.
</source>
        <translation>使い方: %1 [オプション] コマンド [引数]
Korvelant 製デバイスのファームウェアを更新します。

コマンド:
  list [--json]                  接続されているデバイスを表示します
  info DEVICE [--json]           デバイスをブートローダーモードにして、
                                 デバイスが報告する情報を表示します
  check FILE [--device DEVICE]   ファームウェアファイルを検査します。デバイスを
                                 指定すると、そのデバイスに適合するかも確認します
  latest DEVICE [--server URL]   ファームウェアサービスが提供するバージョンを表示します
  fetch (MODEL... | --attached) --to DIR
                                 各モデルの最新ファームウェアをバンドルフォルダー
                                 DIR に保存します（インターネットなしで使うため）
  update DEVICE (--file FILE | --latest | --bundle DIR) [--yes] [--force]
                                 ファームウェアをデバイスに書き込みます
  update --all (--file FILE | --latest | --bundle DIR) [--yes] [--jobs N]
                                 ファームウェアが適合する、接続中のすべてのデバイスを更新します
  station (--file FILE | --latest | --bundle DIR) [--jobs N] [--port PATH]...
          [--force]
                                 接続されたユニットを順に更新し続けます。Ctrl-C で
                                 終了し、結果の一覧を表示します
  history [SERIAL] [--since DATE] [--station NAME] [--failed]
          [--json | --csv] [--local]
                                 記録された更新を新しい順に表示します

DEVICE には、シリアル番号、&quot;list&quot; で表示される番号、または特定のポートの
シリアルデバイスを示す --port PATH を指定します。MODEL には、サービスでの
モデル名 (nx65orbit) またはウィザードの表示名 (&quot;NX-65 ORBIT&quot;) を指定します。
--bundle では、バンドルのバージョンで動作中のユニットはそのままにします。

オプション:
  -h, --help          %2
  -v, --version       %3
  --json              %4
  -q, --quiet         %5
  --port &lt;path&gt;       %6
  --device &lt;device&gt;   %7
  --server &lt;url&gt;      %8
  --proxy &lt;url&gt;       %24
  --file &lt;file&gt;       %9
  --latest            %10
  --bundle &lt;dir&gt;      %11
  --to &lt;dir&gt;          %12
  --attached          %13
  -y, --yes           %14
  --all               %15
  -j, --jobs &lt;n&gt;      %16
  --force             %17
  --history &lt;url&gt;     %18
  --since &lt;date&gt;      %19
  --station &lt;name&gt;    %20
  --failed            %21
  --csv               %22
  --local             %23

終了ステータス:
  0    成功（最新と判断してそのままにしたユニットを含みます）
  2    使い方の誤り
  3    該当するデバイスがありません（history: SERIAL の更新は記録されていません）
  4    ファームウェアファイルの拒否（検査に失敗したか、デバイスに適合しないか、
       バンドルが拒否されたか、バンドルにユニット用のファイルがありません）
  5    デバイスまたはブートローダーのエラー（fetch: バンドルを書き込めません）
  6    ネットワークエラー（ファームウェアサービスに接続できないか、提供されていません）
  7    書き込みは済みましたが、デバイスが新しいファームウェアで時間内に戻りませんでした
       （15 秒。デバイス設定 &quot;restartWaitSeconds&quot; で変更できます）
  8    history: 履歴データベースを読み取れません
  130  ユーザーによる中止 (Ctrl-C)。デバイスはブートローダーのままです
--all、station と fetch の場合は、最初に失敗したデバイスまたはモデルの
ステータスです。station は Ctrl-C、SIGTERM または SIGHUP で終了します。
</translation>
    </message>
</context>
<context>
    <name>DeviceAccess</name>
    <message>
        <source>The device is connected, but the system does not allow this user to open it (permission denied).
Install the udev rules file 60-fermlink.rules (the package installs it), then unplug the device and plug it in again.</source>
        <translation>デバイスは接続されていますが、システムがこのユーザーにデバイスを開くことを許可していません（アクセスが拒否されました）。
udev ルールファイル 60-fermlink.rules をインストールしてから（パッケージに含まれています）、デバイスを一度抜いて差し直してください。</translation>
    </message>
    <message>
        <source>Serial port %1 is there, but the system does not allow this user to open it (permission denied).
Add the user to the &quot;dialout&quot; group (sudo usermod -aG dialout $USER) and log in again, or install the udev rules file 60-fermlink.rules.</source>
        <translation>シリアルポート %1 はありますが、システムがこのユーザーにポートを開くことを許可していません（アクセスが拒否されました）。
ユーザーを &quot;dialout&quot; グループに追加して（sudo usermod -aG dialout $USER）ログインし直すか、udev ルールファイル 60-fermlink.rules をインストールしてください。</translation>
    </message>
</context>
<context>
    <name>DeviceCatalog</name>
    <message>
        <source>no device is attached</source>
        <translation>デバイスが接続されていません</translation>
    </message>
    <message>
        <source>no attached device has the serial number or list index %1</source>
        <translation>シリアル番号または一覧の番号が %1 のデバイスは接続されていません</translation>
    </message>
    <message>
        <source>%1: the port cannot be opened: %2</source>
        <translation>%1: ポートを開けません: %2</translation>
    </message>
    <message>
        <source>%1: no known device answers on this port</source>
        <translation>%1: このポートで応答する既知のデバイスがありません</translation>
    </message>
</context>
<context>
    <name>DeviceJob</name>
    <message>
        <source>unknown</source>
        <translation>不明</translation>
    </message>
    <message>
        <source>updated</source>
        <translation>更新済み</translation>
    </message>
    <message>
        <source>ready</source>
        <translation>準備完了</translation>
    </message>
    <message>
        <source>stopped</source>
        <translation>中止</translation>
    </message>
    <message>
        <source>failed: %1</source>
        <translation>失敗: %1</translation>
    </message>
    <message>
        <source>waiting</source>
        <translation>待機中</translation>
    </message>
    <message>
        <source>starting the bootloader</source>
        <translation>ブートローダーを起動中</translation>
    </message>
    <message>
        <source>reading the device information</source>
        <translation>デバイス情報を読み込み中</translation>
    </message>
    <message>
        <source>asking the firmware service</source>
        <translation>ファームウェアサービスに問い合わせ中</translation>
    </message>
    <message>
        <source>reading the image</source>
        <translation>ファームウェアファイルを読み込み中</translation>
    </message>
    <message>
        <source>downloading</source>
        <translation>ダウンロード中</translation>
    </message>
    <message>
        <source>checking the image</source>
        <translation>ファームウェアファイルを検査中</translation>
    </message>
    <message>
        <source>writing</source>
        <translation>書き込み中</translation>
    </message>
    <message>
        <source>writing (second pass)</source>
        <translation>書き込み中（2 回目）</translation>
    </message>
    <message>
        <source>finished</source>
        <translation>完了</translation>
    </message>
    <message>
        <source>waiting for the unit to restart</source>
        <translation>ユニットの再起動を待っています</translation>
    </message>
    <message>
        <source>current (%1); nothing written, it runs on.</source>
        <translation>最新（%1）。何も書き込んでいません。ユニットはそのまま動作しています。</translation>
    </message>
    <message>
        <source>current (%1); nothing written. It waits in its bootloader: unplug it and plug it in to leave it.</source>
        <translation>最新です（%1）。何も書き込んでいません。ユニットはブートローダーで待機しています。抜き差しすると元に戻ります。</translation>
    </message>
</context>
<context>
    <name>DeviceStateText</name>
    <message>
        <source>%1 %2</source>
        <comment>where the device is, what to do next</comment>
        <translation>%1%2</translation>
    </message>
    <message>
        <source>The device may be in its bootloader.</source>
        <translation>デバイスはブートローダーのままの可能性があります。</translation>
    </message>
    <message>
        <source>Press Restart to search for the device again.</source>
        <translation>［やり直す］を押して、デバイスをもう一度検索してください。</translation>
    </message>
    <message>
        <source>Run the update again, or power it off and on.</source>
        <translation>もう一度更新を実行するか、電源を入れ直してください。</translation>
    </message>
    <message>
        <source>Nothing was written: the device runs its firmware as before.</source>
        <translation>何も書き込まれていません。デバイスは以前のファームウェアで動作しています。</translation>
    </message>
    <message>
        <source>Press Restart to try again.</source>
        <translation>［やり直す］を押して、もう一度お試しください。</translation>
    </message>
    <message>
        <source>Nothing was written: the device waits in its bootloader; its firmware is unchanged.</source>
        <translation>何も書き込まれていません。デバイスはブートローダーで待機しています。ファームウェアは変更されていません。</translation>
    </message>
    <message>
        <source>Run the update again, or power the device off and on to start its firmware.</source>
        <translation>もう一度更新を実行するか、デバイスの電源を入れ直してファームウェアを起動してください。</translation>
    </message>
    <message>
        <source>The device is still in its bootloader; its old firmware is gone or incomplete.</source>
        <translation>デバイスはブートローダーモードのままです。以前のファームウェアは消去されたか、不完全です。</translation>
    </message>
    <message>
        <source>Leave it connected and press Restart: the device is listed in bootloader mode, and a new update completes it.</source>
        <translation>デバイスを接続したまま［やり直す］を押してください。デバイスがブートローダーモードで表示され、もう一度更新すると完了します。</translation>
    </message>
    <message>
        <source>Leave it connected, press Restart, choose the same device again (an NX-40 VORN or DeckHand device through &quot;Manual mode&quot; and the same port: its bootloader answers there) and write the image again.</source>
        <translation>デバイスを接続したまま［やり直す］を押し、同じデバイスをもう一度選択して（NX-40 VORN または DeckHand のデバイスは［手動モード］で同じポートを選択します。そこでブートローダーが応答します）、ファームウェアをもう一度書き込んでください。</translation>
    </message>
    <message>
        <source>Leave it connected and run the update again to complete it.</source>
        <translation>デバイスを接続したまま、もう一度更新を実行すると完了します。</translation>
    </message>
    <message>
        <source>The device runs its new firmware.</source>
        <translation>デバイスは新しいファームウェアで動作しています。</translation>
    </message>
</context>
<context>
    <name>Downloader</name>
    <message>
        <source>The download was cancelled.</source>
        <translation>ダウンロードは中止されました。</translation>
    </message>
    <message>
        <source>The download link is not an http or https address.</source>
        <translation>ダウンロードリンクが http または https のアドレスではありません。</translation>
    </message>
    <message>
        <source>The service answered over https, but its download link is not https: the image is not fetched unprotected.</source>
        <translation>サービスは https で応答しましたが、ダウンロードリンクが https ではありません。保護されていない接続ではファームウェアを取得しません。</translation>
    </message>
    <message>
        <source>The server announced %1 bytes, more than the %2 bytes allowed.</source>
        <translation>サーバーが通知したサイズ %1 バイトは、上限の %2 バイトを超えています。</translation>
    </message>
    <message>
        <source>The server&apos;s answer is larger than the %1 bytes allowed.</source>
        <translation>サーバーの応答が上限の %1 バイトを超えています。</translation>
    </message>
    <message>
        <source>The server did not answer within %1 s (time limit for the connection and the first bytes).</source>
        <translation>サーバーが %1 秒以内に応答しませんでした（接続と最初のデータの制限時間）。</translation>
    </message>
    <message>
        <source>The transfer stalled: no data for %1 s (stall limit).</source>
        <translation>転送が止まりました: %1 秒間データがありません（停止の制限時間）。</translation>
    </message>
    <message>
        <source>The transfer was too slow: less than %1 bytes per second on average (overall time limit).</source>
        <translation>転送が遅すぎます: 平均で毎秒 %1 バイト未満です（全体の制限時間）。</translation>
    </message>
    <message>
        <source>The server redirected from https to http; the redirect was not followed.</source>
        <translation>サーバーが https から http へリダイレクトしたため、リダイレクトに従いませんでした。</translation>
    </message>
    <message>
        <source>The server redirected more than %1 times.</source>
        <translation>サーバーのリダイレクトが %1 回を超えました。</translation>
    </message>
    <message>
        <source>TLS error: %1</source>
        <translation>TLS エラー: %1</translation>
    </message>
    <message>
        <source>Server does not have firmware file.</source>
        <translation>サーバーにファームウェアファイルがありません。</translation>
    </message>
    <message>
        <source>The proxy %1 refused the user name and password.</source>
        <translation>プロキシ %1 がユーザー名とパスワードを拒否しました。</translation>
    </message>
    <message>
        <source>The proxy %1 asks for a user name and password, and none was given.</source>
        <translation>プロキシ %1 がユーザー名とパスワードを求めていますが、指定されていません。</translation>
    </message>
    <message>
        <source>The proxy %1 refused the connection (is it running?).</source>
        <translation>プロキシ %1 が接続を拒否しました (動作していますか？)。</translation>
    </message>
    <message>
        <source>The proxy %1 was not found (unknown host name).</source>
        <translation>プロキシ %1 が見つかりません (不明なホスト名)。</translation>
    </message>
    <message>
        <source>The proxy %1 failed (did it refuse the user name and password?): %2</source>
        <translation>プロキシ %1 でエラーが発生しました (ユーザー名とパスワードが拒否された可能性があります): %2</translation>
    </message>
    <message>
        <source>The proxy %1 failed: %2</source>
        <translation>プロキシ %1 でエラーが発生しました: %2</translation>
    </message>
</context>
<context>
    <name>FirmwareImage</name>
    <message>
        <source>Firmware file can not open</source>
        <translation>ファームウェアファイルを開けません</translation>
    </message>
    <message>
        <source>Firmware file is too short.</source>
        <translation>ファームウェアファイルが短すぎます。</translation>
    </message>
    <message>
        <source>Firmware file has wrong format</source>
        <translation>ファームウェアファイルの形式が正しくありません</translation>
    </message>
    <message>
        <source>Firmware file has wrong length.</source>
        <translation>ファームウェアファイルの長さが正しくありません。</translation>
    </message>
    <message>
        <source>Firmware file has wrong CRC.</source>
        <translation>ファームウェアファイルの CRC が正しくありません。</translation>
    </message>
</context>
<context>
    <name>FwFilePage</name>
    <message>
        <source>WizardPage</source>
        <translation>ウィザードページ</translation>
    </message>
    <message>
        <source>Device name:</source>
        <translation>デバイス名:</translation>
    </message>
    <message>
        <source>Device serial number:</source>
        <translation>シリアル番号:</translation>
    </message>
    <message>
        <source>Device revision:</source>
        <translation>リビジョン:</translation>
    </message>
    <message>
        <source>Device firmware:</source>
        <translation>デバイスのファームウェア:</translation>
    </message>
    <message>
        <source>Latest available firmware:</source>
        <translation>入手可能な最新ファームウェア:</translation>
    </message>
    <message>
        <source>Update from the Internet</source>
        <translation>インターネットから更新</translation>
    </message>
    <message>
        <source>Update from the local file</source>
        <translation>ローカルファイルから更新</translation>
    </message>
    <message>
        <source>Some info text</source>
        <translation>情報</translation>
    </message>
    <message>
        <source>More info</source>
        <translation>詳細情報</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Choose file</source>
        <translation>ファイルを選択</translation>
    </message>
    <message>
        <source>Please wait. Trying to get last update from the Internet.</source>
        <translation>お待ちください。インターネットから最新のファームウェアを確認しています。</translation>
    </message>
    <message>
        <source>Can not set device in boot mode.</source>
        <translation>デバイスをブートローダーモードにできません。</translation>
    </message>
    <message>
        <source>You should power on your analyzer and click %1.</source>
        <translation>アナライザーの電源を入れて、%1 をクリックしてください。</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>不明</translation>
    </message>
    <message>
        <source>You should choose firmware file or download latest.</source>
        <translation>ファームウェアファイルを選択するか、最新版をダウンロードしてください。</translation>
    </message>
    <message>
        <source>The latest version of firmware is available.
Click Next for downloading and updating firmware.</source>
        <translation>最新バージョンのファームウェアが入手可能です。
［次へ］をクリックすると、ダウンロードして更新します。</translation>
    </message>
    <message>
        <source>Click Next for downloading and updating firmware.</source>
        <translation>［次へ］をクリックすると、ダウンロードして更新します。</translation>
    </message>
    <message>
        <source>Can&apos;t find latest firmware.
You should choose it manually.</source>
        <translation>最新のファームウェアが見つかりません。
ファームウェアファイルを手動で選択してください。</translation>
    </message>
    <message>
        <source>Open firmware file</source>
        <translation>ファームウェアファイルを開く</translation>
    </message>
    <message>
        <source>The latest version of firmware was not found.
More info: </source>
        <translation>最新バージョンのファームウェアが見つかりませんでした。
詳細情報: </translation>
    </message>
    <message>
        <source>You have the latest version of firmware.</source>
        <translation>ファームウェアは最新バージョンです。</translation>
    </message>
    <message>
        <source>Bundle image:</source>
        <translation>バンドルのファームウェア:</translation>
    </message>
    <message>
        <source>The bundle is refused: %1</source>
        <translation>バンドルは使用できません: %1</translation>
    </message>
    <message>
        <source>%1 (newer than the device&apos;s)</source>
        <translation>%1（デバイスより新しい）</translation>
    </message>
    <message>
        <source>%1 (older than the device&apos;s)</source>
        <translation>%1（デバイスより古い）</translation>
    </message>
    <message>
        <source>%1 (the same as the device&apos;s)</source>
        <translation>%1（デバイスと同じ）</translation>
    </message>
    <message>
        <source>This image is older than the firmware on the device. Write it anyway?</source>
        <translation>このファームウェアはデバイスのファームウェアより古いバージョンです。それでも書き込みますか？</translation>
    </message>
</context>
<context>
    <name>HidFirmwareUpdater</name>
    <message>
        <source>Can&apos;t open HID device.</source>
        <translation>HID デバイスを開けません。</translation>
    </message>
    <message>
        <source>The second part of the firmware image does not follow the first.</source>
        <translation>ファームウェアファイルの後半が前半と連続していません。</translation>
    </message>
    <message>
        <source>Bootloader has returned BL_CMD_ERROR.</source>
        <translation>ブートローダーがエラー (BL_CMD_ERROR) を返しました。</translation>
    </message>
    <message>
        <source>Firmware size = 0.</source>
        <translation>ファームウェアのサイズが 0 です。</translation>
    </message>
    <message>
        <source>Bootloader has not answered.</source>
        <translation>ブートローダーから応答がありません。</translation>
    </message>
    <message>
        <source>The firmware image ended before all of it was written.</source>
        <translation>ファームウェアファイルがすべて書き込まれる前に終わっています。</translation>
    </message>
    <message>
        <source>The device that started its bootloader reports the serial number %1, not %2. Disconnect the other devices and try again.</source>
        <translation>ブートローダーを起動したデバイスのシリアル番号は %2 ではなく %1 です。他のデバイスを取り外してから、もう一度お試しください。</translation>
    </message>
    <message>
        <source>Several devices started their bootloader at the same time, so the device to update cannot be told apart. Disconnect the other devices and try again.</source>
        <translation>複数のデバイスが同時にブートローダーを起動したため、更新するデバイスを特定できません。他のデバイスを取り外してから、もう一度お試しください。</translation>
    </message>
    <message>
        <source>More than one device in bootloader mode reports the serial number %1. Disconnect the other devices and try again.</source>
        <translation>ブートローダーモードのデバイスのうち、複数がシリアル番号 %1 を報告しています。他のデバイスを取り外してから、もう一度お試しください。</translation>
    </message>
    <message>
        <source>More than one device in bootloader mode reports no serial number. Disconnect the other devices and try again.</source>
        <translation>ブートローダーモードのデバイスのうち、複数がシリアル番号を報告していません。他のデバイスを取り外してから、もう一度お試しください。</translation>
    </message>
</context>
<context>
    <name>HistoryCommand</name>
    <message>
        <source>the shared history cannot be read (%1); this station&apos;s own history follows</source>
        <translation>共有の履歴を読み取れません（%1）。このステーション自身の履歴を表示します</translation>
    </message>
    <message>
        <source>no update of %1 is recorded</source>
        <translation>%1 の更新は記録されていません</translation>
    </message>
    <message>
        <source>No update is recorded.</source>
        <translation>更新は記録されていません。</translation>
    </message>
    <message>
        <source>Started (UTC)</source>
        <translation>開始 (UTC)</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>ステーション</translation>
    </message>
    <message>
        <source>Unit</source>
        <translation>デバイス</translation>
    </message>
    <message>
        <source>From</source>
        <translation>更新前</translation>
    </message>
    <message>
        <source>Image</source>
        <translation>ファームウェア</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>結果</translation>
    </message>
    <message>
        <source>not finished</source>
        <translation>未完了</translation>
    </message>
    <message>
        <source>updated</source>
        <translation>更新済み</translation>
    </message>
</context>
<context>
    <name>HistoryPlace</name>
    <message>
        <source>not a database address of the form postgresql://user@host[:port]/database</source>
        <translation>postgresql://user@host[:port]/database 形式のデータベースのアドレスではありません</translation>
    </message>
</context>
<context>
    <name>HistoryStore</name>
    <message>
        <source>cannot open</source>
        <translation>開けません</translation>
    </message>
    <message>
        <source>its folder cannot be made</source>
        <translation>フォルダーを作成できません</translation>
    </message>
    <message>
        <source>history database %1: %2: %3</source>
        <translation>履歴データベース %1: %2: %3</translation>
    </message>
    <message>
        <source>the Qt SQL driver is missing</source>
        <translation>Qt SQL ドライバーがありません</translation>
    </message>
    <message>
        <source>cannot begin</source>
        <translation>トランザクションを開始できません</translation>
    </message>
    <message>
        <source>cannot read the schema version</source>
        <translation>スキーマのバージョンを読み取れません</translation>
    </message>
    <message>
        <source>refused</source>
        <translation>使用を拒否しました</translation>
    </message>
    <message>
        <source>its schema version %1 is newer than this program&apos;s %2; nothing is written there (a newer program made it)</source>
        <translation>スキーマのバージョン %1 はこのプログラムの %2 より新しいため、何も書き込みません（新しいプログラムで作成されています）</translation>
    </message>
    <message>
        <source>cannot commit</source>
        <translation>確定できません</translation>
    </message>
    <message>
        <source>cannot write the row</source>
        <translation>行を書き込めません</translation>
    </message>
    <message>
        <source>cannot queue the row</source>
        <translation>送信待ちに追加できません</translation>
    </message>
    <message>
        <source>cannot read the rows to send</source>
        <translation>送信する行を読み取れません</translation>
    </message>
    <message>
        <source>cannot mark a row sent</source>
        <translation>送信済みにできません</translation>
    </message>
    <message>
        <source>cannot read</source>
        <translation>読み取れません</translation>
    </message>
</context>
<context>
    <name>IntroPage</name>
    <message>
        <source>Introduction</source>
        <translation>はじめに</translation>
    </message>
    <message>
        <source>This wizard will help you update firmware of your Antenna &amp; Cable Analyzer or transceiver interface.

Please power on your device and connect to USB.</source>
        <translation>このウィザードでは、アンテナ・ケーブルアナライザーまたはトランシーバーインターフェースのファームウェアを更新します。

デバイスの電源を入れ、USB で接続してください。</translation>
    </message>
    <message>
        <source>If you want to update firmware on NX-40.VORN please use &quot;Manual mode&quot; button to choose serial port.</source>
        <translation>NX-40.VORN のファームウェアを更新する場合は、［手動モード］ボタンでシリアルポートを選択してください。</translation>
    </message>
</context>
<context>
    <name>LogLinkLabel</name>
    <message>
        <source>This run&apos;s log is written to standard error only.</source>
        <translation>今回の実行のログは標準エラー出力にのみ書き込まれています。</translation>
    </message>
    <message>
        <source>Log of this run: %1 (&lt;a href=&quot;%2&quot;&gt;Show log&lt;/a&gt;)</source>
        <translation>今回の実行のログ: %1（&lt;a href=&quot;%2&quot;&gt;ログを表示&lt;/a&gt;）</translation>
    </message>
</context>
<context>
    <name>NX260FirmwareUpdater</name>
    <message>
        <source>Can not erase flash memory.
You should reconnect your analyzer,
restart %1 and update firmware.</source>
        <translation>フラッシュメモリを消去できません。
アナライザーを接続し直し、
%1 を再起動してからファームウェアを更新してください。</translation>
    </message>
    <message>
        <source>Can not write data to flash memory.
You should reconnect your analyzer,
restart %1 and update firmware.</source>
        <translation>フラッシュメモリにデータを書き込めません。
アナライザーを接続し直し、
%1 を再起動してからファームウェアを更新してください。</translation>
    </message>
    <message>
        <source>Firmware file has wrong length.
Try to choose another file.</source>
        <translation>ファームウェアファイルの長さが正しくありません。
別のファイルを選択してください。</translation>
    </message>
    <message>
        <source>Firmware has incorrect CRC.
Try to choose another file.</source>
        <translation>ファームウェアの CRC が正しくありません。
別のファイルを選択してください。</translation>
    </message>
    <message>
        <source>Serial flash has incorrect CRC.
Try to choose another file.</source>
        <translation>シリアルフラッシュの CRC が正しくありません。
別のファイルを選択してください。</translation>
    </message>
    <message>
        <source>Timeout in the device.
You should reconnect your analyzer,
restart %1 and update firmware.</source>
        <translation>デバイス内でタイムアウトしました。
アナライザーを接続し直し、
%1 を再起動してからファームウェアを更新してください。</translation>
    </message>
    <message>
        <source>Firmware file has wrong format.
Try to choose another file.</source>
        <translation>ファームウェアファイルの形式が正しくありません。
別のファイルを選択してください。</translation>
    </message>
    <message>
        <source>Timeout.
You should restart %1 and update firmware.</source>
        <translation>タイムアウトしました。
%1 を再起動してからファームウェアを更新してください。</translation>
    </message>
    <message>
        <source>Can not open serial port.
You should close application which uses this port.</source>
        <translation>シリアルポートを開けません。
このポートを使用しているアプリケーションを終了してください。</translation>
    </message>
    <message>
        <source>Can not write data to serial port.
You should restart %1 and update firmware.</source>
        <translation>シリアルポートにデータを書き込めません。
%1 を再起動してからファームウェアを更新してください。</translation>
    </message>
    <message>
        <source>Can not read data from serial port.
You should restart %1 and update firmware.</source>
        <translation>シリアルポートからデータを読み取れません。
%1 を再起動してからファームウェアを更新してください。</translation>
    </message>
    <message>
        <source>Firmware size = 0.</source>
        <translation>ファームウェアのサイズが 0 です。</translation>
    </message>
    <message>
        <source>Unexpected answer from the device.
You should restart %1 and update firmware.</source>
        <translation>デバイスから予期しない応答がありました。
%1 を再起動してからファームウェアを更新してください。</translation>
    </message>
</context>
<context>
    <name>NX40VORNFirmwareUpdater</name>
    <message>
        <source>Can not open serial port %1.</source>
        <translation>シリアルポート %1 を開けません。</translation>
    </message>
    <message>
        <source>The device did not acknowledge the firmware data.</source>
        <translation>デバイスがファームウェアデータの受信を確認しませんでした。</translation>
    </message>
    <message>
        <source>The device refused the firmware data.</source>
        <translation>デバイスがファームウェアデータを拒否しました。</translation>
    </message>
    <message>
        <source>The device refused to start the new firmware.</source>
        <translation>デバイスが新しいファームウェアの起動を拒否しました。</translation>
    </message>
    <message>
        <source>The device did not confirm the start of the new firmware.</source>
        <translation>デバイスが新しいファームウェアの起動を確認しませんでした。</translation>
    </message>
</context>
<context>
    <name>ProgressPage</name>
    <message>
        <source>WizardPage</source>
        <translation>ウィザードページ</translation>
    </message>
    <message>
        <source>Wait...</source>
        <translation>お待ちください...</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>やり直す</translation>
    </message>
    <message>
        <source>The firmware could not be downloaded.</source>
        <translation>ファームウェアをダウンロードできませんでした。</translation>
    </message>
    <message>
        <source>Stop updating</source>
        <translation>更新の中止</translation>
    </message>
    <message>
        <source>The firmware is being written. Stop now?

The device stays in its bootloader with its old firmware incomplete. A new update completes it.</source>
        <translation>ファームウェアを書き込んでいます。今すぐ中止しますか？

デバイスはブートローダーのままとなり、以前のファームウェアは不完全な状態になります。もう一度更新すると完了します。</translation>
    </message>
    <message>
        <source>Downloading firmware (%1 of %2 bytes)</source>
        <translation>ファームウェアをダウンロードしています（%2 バイト中 %1 バイト）</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Your </source>
        <translation>お使いの </translation>
    </message>
    <message>
        <source> is updating firmware. Wait...</source>
        <translation> のファームウェアを更新しています。お待ちください...</translation>
    </message>
    <message>
        <source>Updating firmware is complete.</source>
        <translation>ファームウェアの更新が完了しました。</translation>
    </message>
    <message>
        <source> can not update firmware.
</source>
        <translation> はファームウェアを更新できません。
</translation>
    </message>
    <message>
        <source>Error: </source>
        <translation>エラー: </translation>
    </message>
    <message>
        <source>Downloading firmware (%1 bytes)</source>
        <translation>ファームウェアをダウンロードしています（%1 バイト）</translation>
    </message>
    <message>
        <source>%1 could not update the firmware.</source>
        <translation>%1 はファームウェアを更新できませんでした。</translation>
    </message>
    <message>
        <source>The firmware is written. Waiting for your %1 to restart with it...</source>
        <translation>ファームウェアを書き込みました。%1 が新しいファームウェアで再起動するのを待っています...</translation>
    </message>
    <message>
        <source>The firmware is written, but the device did not come back.</source>
        <translation>ファームウェアを書き込みましたが、デバイスが戻りませんでした。</translation>
    </message>
    <message>
        <source>The device restarted with its new firmware.</source>
        <translation>デバイスは新しいファームウェアで再起動しました。</translation>
    </message>
    <message>
        <source>The device restarted with its new firmware, version %1.</source>
        <translation>デバイスは新しいファームウェア（バージョン %1）で再起動しました。</translation>
    </message>
    <message>
        <source>This attempt could not be recorded: %1</source>
        <translation>この更新を記録できませんでした: %1</translation>
    </message>
    <message>
        <source>This attempt was recorded in %1; the shared history gets it later.</source>
        <translation>この更新は %1 に記録されました。共有の履歴には後で送信されます。</translation>
    </message>
    <message>
        <source>This attempt was recorded in %1.</source>
        <translation>この更新は %1 に記録されました。</translation>
    </message>
</context>
<context>
    <name>ProgressView</name>
    <message>
        <source>waiting</source>
        <translation>待機中</translation>
    </message>
</context>
<context>
    <name>ProxyCredentialsDialog</name>
    <message>
        <source>Proxy</source>
        <translation>プロキシ</translation>
    </message>
    <message>
        <source>User:</source>
        <translation>ユーザー名:</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>パスワード:</translation>
    </message>
    <message>
        <source>The proxy %1 asks for a user name and password to reach the firmware service.</source>
        <translation>ファームウェアサービスに接続するため、プロキシ %1 がユーザー名とパスワードを求めています。</translation>
    </message>
</context>
<context>
    <name>ProxySettings</name>
    <message>
        <source>%1: not a proxy address (http://host:port)</source>
        <translation>%1: プロキシのアドレスではありません (http://host:port)</translation>
    </message>
    <message>
        <source>%1: only an HTTP proxy (http://host:port) can be used</source>
        <translation>%1: 使用できるのは HTTP プロキシ (http://host:port) だけです</translation>
    </message>
    <message>
        <source>%1: the proxy&apos;s port is missing (http://host:port)</source>
        <translation>%1: プロキシのポートがありません (http://host:port)</translation>
    </message>
    <message>
        <source>%1: a proxy address has no path (http://host:port)</source>
        <translation>%1: プロキシのアドレスにパスは付けられません (http://host:port)</translation>
    </message>
    <message>
        <source>no proxy</source>
        <translation>プロキシなし</translation>
    </message>
</context>
<context>
    <name>RateEstimator</name>
    <message>
        <source>%1/s</source>
        <translation>%1/秒</translation>
    </message>
    <message>
        <source>about %1 s left</source>
        <translation>残り約 %1 秒</translation>
    </message>
    <message>
        <source>about %1 min left</source>
        <translation>残り約 %1 分</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 / %2</translation>
    </message>
    <message>
        <source>, </source>
        <translation>、</translation>
    </message>
</context>
<context>
    <name>SerialBoxDialog</name>
    <message>
        <source>Dialog</source>
        <translation>ダイアログ</translation>
    </message>
    <message>
        <source>You should choose serial port</source>
        <translation>シリアルポートを選択してください</translation>
    </message>
    <message>
        <source>Device type:</source>
        <translation>デバイスの種類:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Choose serial port</source>
        <translation>シリアルポートを選択</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
</context>
<context>
    <name>StartupOptions</name>
    <message>
        <source>Shows the texts in Japanese when &lt;lang&gt; is &quot;jp&quot;. Otherwise the system&apos;s language or region decides.</source>
        <translation>&lt;lang&gt; が「jp」のとき、日本語で表示します。それ以外はシステムの言語または地域で決まります。</translation>
    </message>
    <message>
        <source>Opens the dialog for an image file at &lt;path&gt;, a folder or file that exists.</source>
        <translation>ファームウェアファイルを選ぶダイアログを &lt;path&gt;（存在するフォルダーまたはファイル）で開きます。</translation>
    </message>
    <message>
        <source>Shows these options and ends.</source>
        <translation>このオプションの一覧を表示して終了します。</translation>
    </message>
    <message>
        <source>Shows the version and ends.</source>
        <translation>バージョンを表示して終了します。</translation>
    </message>
    <message>
        <source>Updates the firmware of Korvelant devices, step by step in a window.</source>
        <translation>Korvelant デバイスのファームウェアを、ウィンドウで順を追って更新します。</translation>
    </message>
</context>
<context>
    <name>Station</name>
    <message>
        <source>current (%1, as found before); nothing written</source>
        <translation>最新です（%1、以前に確認済み）。何も書き込んでいません</translation>
    </message>
    <message>
        <source>failed: the update could not start</source>
        <translation>失敗: 更新を開始できませんでした</translation>
    </message>
    <message>
        <source>skipped: %1</source>
        <translation>スキップ: %1</translation>
    </message>
    <message>
        <source>Unplug it and plug it in again to have it updated again.</source>
        <translation>抜き差しすると、もう一度更新します。</translation>
    </message>
    <message>
        <source>not written (stopped); the unit waits in its bootloader</source>
        <translation>書き込んでいません（中止）。ユニットはブートローダーで待機しています</translation>
    </message>
    <message>
        <source>not written (stopped); it runs on</source>
        <translation>書き込んでいません（中止）。ユニットはそのまま動作しています</translation>
    </message>
    <message>
        <source>waiting for the image</source>
        <translation>ファームウェアファイルを待機中</translation>
    </message>
    <message>
        <source>%1: stopping: the running updates finish first (Ctrl-C again stops them)</source>
        <translation>%1: 終了します。実行中の更新が終わるまで待ちます（もう一度 Ctrl-C を押すと中止します）</translation>
    </message>
    <message>
        <source>stopping, %1 running</source>
        <translation>終了処理中、%1 台を更新中</translation>
    </message>
    <message>
        <source>%1 running</source>
        <translation>%1 台を更新中</translation>
    </message>
    <message>
        <source>waiting for units</source>
        <translation>ユニットを待機中</translation>
    </message>
    <message>
        <source>%1 | %2 passed, %3 failed, %4 skipped</source>
        <translation>%1 | 成功 %2、失敗 %3、スキップ %4</translation>
    </message>
    <message>
        <source>not started (the station stopped)</source>
        <translation>未着手（ステーションが終了しました）</translation>
    </message>
    <message>
        <source>Station summary:</source>
        <translation>ステーションの結果:</translation>
    </message>
    <message>
        <source>Unit</source>
        <translation>ユニット</translation>
    </message>
    <message>
        <source>From</source>
        <translation>更新前</translation>
    </message>
    <message>
        <source>To</source>
        <translation>更新後</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>結果</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>時間</translation>
    </message>
    <message>
        <source>%1 passed, %2 current, %3 skipped, %4 failed; %5 units per hour</source>
        <translation>成功 %1、最新 %2、スキップ %3、失敗 %4。1 時間あたり %5 台</translation>
    </message>
</context>
<context>
    <name>StationView</name>
    <message>
        <source>waiting</source>
        <translation>待機中</translation>
    </message>
    <message>
        <source>attached (%1, %2)</source>
        <translation>接続されました（%1、%2）</translation>
    </message>
    <message>
        <source>detached</source>
        <translation>取り外されました</translation>
    </message>
</context>
<context>
    <name>UpdateSession</name>
    <message>
        <source>No device was chosen.</source>
        <translation>デバイスが選択されていません。</translation>
    </message>
    <message>
        <source>Another Fermlink program is updating this unit (process %1); it is left alone.</source>
        <translation>別の Fermlink プログラムがこのユニットを更新中です（プロセス %1）。このユニットには触れません。</translation>
    </message>
    <message>
        <source>Can not set device in boot mode.</source>
        <translation>デバイスをブートローダーモードにできません。</translation>
    </message>
    <message>
        <source>The firmware service is busy with another request.</source>
        <translation>ファームウェアサービスは別の要求を処理中です。</translation>
    </message>
    <message>
        <source>Network error: </source>
        <translation>ネットワークエラー: </translation>
    </message>
    <message>
        <source>The latest version of firmware was not found.</source>
        <translation>最新バージョンのファームウェアが見つかりませんでした。</translation>
    </message>
    <message>
        <source>No firmware image was chosen.</source>
        <translation>ファームウェアファイルが選択されていません。</translation>
    </message>
    <message>
        <source>Can not open firmware file.</source>
        <translation>ファームウェアファイルを開けません。</translation>
    </message>
    <message>
        <source>Can not read firmware file.</source>
        <translation>ファームウェアファイルを読み込めません。</translation>
    </message>
    <message>
        <source>The firmware does not match the type of device</source>
        <translation>このファームウェアはデバイスの機種に適合しません</translation>
    </message>
    <message>
        <source>The device did not answer from its bootloader. Try again; if it still does not answer, unplug it and plug it in again.</source>
        <translation>デバイスがブートローダーから応答しませんでした。もう一度お試しください。それでも応答しない場合は、デバイスを取り外してから接続し直してください。</translation>
    </message>
    <message>
        <source>updated; the unit restarted with its new firmware</source>
        <translation>更新済み。ユニットは新しいファームウェアで再起動しました</translation>
    </message>
    <message>
        <source>updated; the unit restarted with its new firmware, version %1</source>
        <translation>更新済み。ユニットは新しいファームウェア（バージョン %1）で再起動しました</translation>
    </message>
    <message>
        <source>The firmware was written and started; the wait for the device to come back was stopped.</source>
        <translation>ファームウェアを書き込んで起動しました。デバイスが戻るのを待つのは中止されました。</translation>
    </message>
    <message>
        <source>written, but the unit did not come back within %1 s: unplug it and plug it in; if it stays silent, run the update again</source>
        <translation>書き込みは済みましたが、ユニットが %1 秒以内に戻りませんでした。抜き差ししてください。それでも応答しない場合は、もう一度更新してください</translation>
    </message>
    <message>
        <source>The bundle is refused: %1</source>
        <translation>バンドルは使用できません: %1</translation>
    </message>
    <message>
        <source>The bundle holds no image for %1.</source>
        <translation>バンドルに %1 用のファームウェアがありません。</translation>
    </message>
    <message>
        <source>The bundle is refused: %1, named in the manifest for %2, is missing</source>
        <translation>バンドルは使用できません: マニフェストで %2 用とされている %1 がありません</translation>
    </message>
</context>
<context>
    <name>UpdaterResult</name>
    <message>
        <source>Update was stopped manually.</source>
        <translation>更新はユーザーによって中止されました。</translation>
    </message>
</context>
</TS>
