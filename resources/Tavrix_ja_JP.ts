<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en">
<context>
    <name>Body</name>
    <message>
        <source>%1 is a saved analysis; run it again with tavrix-map --analysis FILE -o OUTDIR (the window cannot open analyses yet)</source>
        <translation>%1 は保存された解析です。tavrix-map --analysis FILE -o OUTDIR で再実行してください (ウィンドウではまだ解析を開けません)</translation>
    </message>
    <message>
        <source>Analysis (*.h5 *.nxs)</source>
        <translation>解析ファイル (*.h5 *.nxs)</translation>
    </message>
    <message>
        <source>Analysis opened from %1</source>
        <translation>解析を %1 から開きました</translation>
    </message>
    <message>
        <source>Any (* *.*)</source>
        <translation>すべて (* *.*)</translation>
    </message>
    <message>
        <source>Cannot open the analysis %1: %2</source>
        <translation>解析 %1 を開けません: %2</translation>
    </message>
    <message>
        <source>Open Analysis</source>
        <translation>解析を開く</translation>
    </message>
    <message>
        <source>Open Analysis...</source>
        <translation>解析を開く...</translation>
    </message>
    <message>
        <source>Open a saved analysis in a new LCF window</source>
        <translation>保存した解析を新しい LCF ウィンドウで開きます</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Nothing to save: no row is in set A</source>
        <translation>保存するものがありません: セット A に行がありません</translation>
    </message>
    <message>
        <source>Rows saved: %1, in %2</source>
        <translation>保存した行: %1 (%2 に)</translation>
    </message>
    <message>
        <source>Opening %1 in an LCF window</source>
        <translation>%1 を LCF ウィンドウに開いています</translation>
    </message>
    <message>
        <source>%1: %2 images of %3 x %4 pixels do not fit in the window (%5); try binning</source>
        <translation>%1: %3 x %4 ピクセルの画像 %2 枚はウィンドウに収まりません (%5)。ビニングを試してください</translation>
    </message>
    <message>
        <source>Load Stack</source>
        <translation>スタック読込</translation>
    </message>
    <message>
        <source>--</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tavrix</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Calc</source>
        <translation>演算(Cl)</translation>
    </message>
    <message>
        <source>Composite (first 3 of Target A)</source>
        <translation>合成 (対象Aの先頭3件)</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>複製(Cp)</translation>
    </message>
    <message>
        <source>Elapsed Time</source>
        <translation>経過時間</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>フィルタ</translation>
    </message>
    <message>
        <source>Grey</source>
        <translation>グレー</translation>
    </message>
    <message>
        <source>LCF A.</source>
        <translation>LCF解析</translation>
    </message>
    <message>
        <source>LCFA %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Load</source>
        <translation>読込</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Selected(A)</source>
        <translation>複数選択(A)</translation>
    </message>
    <message>
        <source>Show Img Base</source>
        <translation>画像ウィンドウ表示</translation>
    </message>
    <message>
        <source>Single(S1)</source>
        <translation>単一選択(S1)</translation>
    </message>
    <message>
        <source>Working at Line:</source>
        <translation>実行中(ライン)</translation>
    </message>
    <message>
        <source>[s]</source>
        <translation>[秒]</translation>
    </message>
    <message>
        <source>in Tab</source>
        <translation>タブ内</translation>
    </message>
    <message>
        <source>%1 of %2 files loaded</source>
        <translation>%2 個のファイルのうち %1 個を読み込みました</translation>
    </message>
    <message>
        <source>%1 of %2 rows saved</source>
        <translation>%2 行のうち %1 行を保存しました</translation>
    </message>
    <message>
        <source>; not loaded: %1</source>
        <translation>; 読み込めなかったファイル: %1</translation>
    </message>
    <message>
        <source>Cannot load %1: %2</source>
        <translation>%1 を読み込めません: %2</translation>
    </message>
    <message>
        <source>Cannot save %1: %2</source>
        <translation>%1 を保存できません: %2</translation>
    </message>
    <message>
        <source>Close Tavrix</source>
        <translation>Tavrix を閉じる</translation>
    </message>
    <message>
        <source>Every notice since start-up, with its time</source>
        <translation>起動後のすべての通知 (時刻付き)</translation>
    </message>
    <message>
        <source>Exported %1</source>
        <translation>%1 に書き出しました</translation>
    </message>
    <message>
        <source>Float32 TIFF of S1 (*.tif *.tiff)</source>
        <translation>S1 の Float32 TIFF (*.tif *.tiff)</translation>
    </message>
    <message>
        <source>Loaded %1</source>
        <translation>%1 を読み込みました</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>履歴</translation>
    </message>
    <message>
        <source>Nothing exported: no row is selected as S1</source>
        <translation>書き出していません: S1 に選ばれた行がありません</translation>
    </message>
    <message>
        <source>Nothing saved: no row is in set A</source>
        <translation>保存していません: A に入っている行がありません</translation>
    </message>
    <message>
        <source>Nothing saved: no row is selected as S1</source>
        <translation>保存していません: S1 に選ばれた行がありません</translation>
    </message>
    <message>
        <source>Open an LCF analysis window on copies of the rows in set A</source>
        <translation>A の行の複製で LCF 解析ウィンドウを開きます</translation>
    </message>
    <message>
        <source>Saved %1</source>
        <translation>%1 を保存しました</translation>
    </message>
    <message>
        <source>View of S1 as PNG (*.png)</source>
        <translation>S1 の表示を PNG で (*.png)</translation>
    </message>
    <message>
        <source>the picture could not be written</source>
        <translation>画像を書き込めませんでした</translation>
    </message>
    <message>
        <source>Rows made since start-up and not saved: %1. Close anyway?</source>
        <translation>起動後に作成して保存していない行: %1。このまま閉じますか?</translation>
    </message>
    <message>
        <source>Rows saved: %1</source>
        <translation>保存した行: %1</translation>
    </message>
    <message>
        <source>%1: nothing to analyse; put rows into set A</source>
        <translation>%1: 解析するものがありません。行を A に入れてください</translation>
    </message>
</context>
<context>
    <name>ColorBar</name>
    <message>
        <source>Colours of the values from %1 to %2; double-click to type a limit.&lt;br&gt;Invalid pixels (no value, or left out of the analysis): %3</source>
        <translation>%1 から %2 までの値の色。ダブルクリックで限界値を入力できます。&lt;br&gt;無効なピクセル (値がない、または解析から除外): %3</translation>
    </message>
    <message>
        <source>grey %1</source>
        <translation>灰色 %1</translation>
    </message>
    <message>
        <source>Colour limit: &quot;%1&quot; is not a number</source>
        <translation>色の範囲: &quot;%1&quot; は数値ではありません</translation>
    </message>
    <message>
        <source>Lower limit of the colours</source>
        <translation>色の下限</translation>
    </message>
    <message>
        <source>Upper limit of the colours</source>
        <translation>色の上限</translation>
    </message>
</context>
<context>
    <name>NoticeLog</name>
    <message>
        <source>Every notice since start-up, with its time</source>
        <translation>起動後のすべての通知 (時刻付き)</translation>
    </message>
    <message>
        <source>Notices</source>
        <translation>通知</translation>
    </message>
</context>
<context>
    <name>CalcCtrl</name>
    <message>
        <source>Calc. Ctrl</source>
        <translation>演算制御</translation>
    </message>
    <message>
        <source>Cl[%1]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Denominator(s)</source>
        <translation>分母</translation>
    </message>
    <message>
        <source>Gen</source>
        <translation>生成</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>対数</translation>
    </message>
    <message>
        <source>Neg.</source>
        <translation>符号反転</translation>
    </message>
    <message>
        <source>Numerator(s)</source>
        <translation>分子</translation>
    </message>
    <message>
        <source>Sel. by A</source>
        <translation>Aで選択</translation>
    </message>
    <message>
        <source>Sel. by B</source>
        <translation>Bで選択</translation>
    </message>
    <message>
        <source>%1: reading stopped at character %2: &quot;%3&quot;</source>
        <translation>%1: %2 文字目で読み取りが止まりました: &quot;%3&quot;</translation>
    </message>
    <message>
        <source>%1: the formula ends inside a term: &quot;%2&quot;</source>
        <translation>%1: 式が項の途中で終わっています: &quot;%2&quot;</translation>
    </message>
    <message>
        <source>%1: there is no row %2</source>
        <translation>%1: 行 %2 はありません</translation>
    </message>
    <message>
        <source>No result: %1</source>
        <translation>結果なし: %1</translation>
    </message>
    <message>
        <source>No result: both formulas are empty; put rows into set A or B</source>
        <translation>結果なし: 両方の式が空です。行を A か B に入れてください</translation>
    </message>
    <message>
        <source>No result: the rows of the formulas hold no data</source>
        <translation>結果なし: 式の行にデータがありません</translation>
    </message>
</context>
<context>
    <name>ComparePeaksF</name>
    <message>
        <source>CPKs(%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Peaks(%1)</source>
        <translation>ピーク探索(%1)</translation>
    </message>
</context>
<context>
    <name>CompositeCtrl</name>
    <message>
        <source>B</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>BG Color</source>
        <translation>背景色</translation>
    </message>
    <message>
        <source>Composite</source>
        <translation>合成</translation>
    </message>
    <message>
        <source>G</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>GB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RG</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Set</source>
        <translation>設定</translation>
    </message>
    <message>
        <source>Show Img</source>
        <translation>画像表示</translation>
    </message>
    <message>
        <source>W</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot save %1: %2</source>
        <translation>%1 を保存できません: %2</translation>
    </message>
    <message>
        <source>Composite: nothing to save; press Set with rows in set A first</source>
        <translation>合成: 保存するものがありません。先に A に行を入れて Set を押してください</translation>
    </message>
    <message>
        <source>Composite: set A is empty; its first three rows make the channels</source>
        <translation>合成: A が空です。A の先頭3行がチャンネルになります</translation>
    </message>
    <message>
        <source>Saved %1</source>
        <translation>%1 を保存しました</translation>
    </message>
    <message>
        <source>no picture format for the suffix &quot;%1&quot;</source>
        <translation>拡張子 &quot;%1&quot; の画像形式がありません</translation>
    </message>
</context>
<context>
    <name>CompositeItem</name>
    <message>
        <source>0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Composite Item</source>
        <translation>合成項目</translation>
    </message>
    <message>
        <source>ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RGB</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CopyCtrl</name>
    <message>
        <source>%1: Cp(%2,%3)-(%4,%5)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: CpAPk Regions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1:CpAPk[%2(%3,%4)]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Around Peaks of S1 (Region in S2)</source>
        <translation>S1のピーク周辺 (S2の領域)</translation>
    </message>
    <message>
        <source>B-&gt;T</source>
        <translation>下→上</translation>
    </message>
    <message>
        <source>Both(H First)</source>
        <translation>両方(水平優先)</translation>
    </message>
    <message>
        <source>Both(V First)</source>
        <translation>両方(垂直優先)</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>複製</translation>
    </message>
    <message>
        <source>Copy Control</source>
        <translation>複製制御</translation>
    </message>
    <message>
        <source>Gen. S2 copy w. Regions</source>
        <translation>領域付きでS2の複製を生成</translation>
    </message>
    <message>
        <source>H</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>L-&gt;R</source>
        <translation>左→右</translation>
    </message>
    <message>
        <source>R-&gt;L</source>
        <translation>右→左</translation>
    </message>
    <message>
        <source>Reference Peak</source>
        <translation>基準ピーク</translation>
    </message>
    <message>
        <source>Resize</source>
        <translation>サイズ変更</translation>
    </message>
    <message>
        <source>Save Order</source>
        <translation>保存順</translation>
    </message>
    <message>
        <source>Simple Copy (from Selected Region of S1)</source>
        <translation>単純複製 (S1の選択領域から)</translation>
    </message>
    <message>
        <source>T-&gt;B</source>
        <translation>上→下</translation>
    </message>
    <message>
        <source>V</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy: nothing copied; %1</source>
        <translation>複製: 何も複製していません。%1</translation>
    </message>
    <message>
        <source>S1 carries no peaks; run Find Peaks on it</source>
        <translation>S1 にピークがありません。S1 で Find Peaks を実行してください</translation>
    </message>
    <message>
        <source>draw a region on the display of S1</source>
        <translation>S1 の表示で領域を描いてください</translation>
    </message>
    <message>
        <source>select a row as S1</source>
        <translation>S1 の行を選んでください</translation>
    </message>
    <message>
        <source>select a row as S2</source>
        <translation>S2 の行を選んでください</translation>
    </message>
    <message>
        <source>the S1 row holds no data</source>
        <translation>S1 の行にデータがありません</translation>
    </message>
    <message>
        <source>the region of S2 is empty; drag one on its display</source>
        <translation>S2 の領域が空です。S2 の表示でドラッグしてください</translation>
    </message>
    <message>
        <source>the reference peak must be below the number of peaks of S1, %1</source>
        <translation>基準ピークは S1 のピーク数 %1 より小さくしてください</translation>
    </message>
</context>
<context>
    <name>DataCtrl</name>
    <message>
        <source>0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>B</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Del</source>
        <translation>削除</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>S1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>S2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show</source>
        <translation>表示</translation>
    </message>
    <message>
        <source>A: numerators of the calculator, composite channels, Compare Peaks, LCF A., Save Selected; Shift-click sets a range; right-click for all or none</source>
        <translation>A: 演算の分子、合成のチャンネル、Compare Peaks、LCF解析、選択保存に使います。Shift+クリックで範囲を設定、右クリックで全部/なし</translation>
    </message>
    <message>
        <source>B: denominators of the calculator; Shift-click sets a range; right-click for all or none</source>
        <translation>B: 演算の分母に使います。Shift+クリックで範囲を設定、右クリックで全部/なし</translation>
    </message>
    <message>
        <source>Delete the row (Ctrl+Z brings it back)</source>
        <translation>行を削除します (Ctrl+Z で元に戻せます)</translation>
    </message>
    <message>
        <source>S1: the input of the filters, the copy and Save Single</source>
        <translation>S1: フィルタ、複製、単独保存の入力</translation>
    </message>
    <message>
        <source>S2: the second input (the data set cut around the peaks of S1)</source>
        <translation>S2: 2番目の入力 (S1 のピークの周りで切り出すデータ)</translation>
    </message>
</context>
<context>
    <name>DataCtrls</name>
    <message>
        <source>Frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>all</source>
        <translation>全部</translation>
    </message>
    <message>
        <source>none</source>
        <translation>なし</translation>
    </message>
</context>
<context>
    <name>FilterCtrl</name>
    <message>
        <source>10</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>100</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Adaptive Threshold</source>
        <translation>適応閾値</translation>
    </message>
    <message>
        <source>ArcCosTh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Compare Peaks</source>
        <translation>ピーク比較</translation>
    </message>
    <message>
        <source>CosTh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exc. Raius</source>
        <translation>除外半径</translation>
    </message>
    <message>
        <source>Exec2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exec5</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>フィルタ</translation>
    </message>
    <message>
        <source>Find Peaks</source>
        <translation>ピーク探索</translation>
    </message>
    <message>
        <source>Matching</source>
        <translation>パタンマッチ(PM)</translation>
    </message>
    <message>
        <source>Max</source>
        <translation>最大</translation>
    </message>
    <message>
        <source>Min</source>
        <translation>最小</translation>
    </message>
    <message>
        <source>Moving Avr.</source>
        <translation>移動平均(MA)</translation>
    </message>
    <message>
        <source>Num:</source>
        <translation>数:</translation>
    </message>
    <message>
        <source>Target: A</source>
        <translation>対象: A</translation>
    </message>
    <message>
        <source>Target: S1</source>
        <translation>対象: S1</translation>
    </message>
    <message>
        <source>[pix]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>on Img</source>
        <translation>画像上</translation>
    </message>
    <message>
        <source>on Img S1</source>
        <translation>画像S1上</translation>
    </message>
    <message>
        <source>%1: no template; draw a region on the display of S1</source>
        <translation>%1: テンプレートがありません。S1 の表示で領域を描いてください</translation>
    </message>
    <message>
        <source>%1: nothing to compare; put rows into set A</source>
        <translation>%1: 比較するものがありません。行を A に入れてください</translation>
    </message>
    <message>
        <source>%1: nothing to work on; select a row as S1</source>
        <translation>%1: 対象がありません。S1 の行を選んでください</translation>
    </message>
    <message>
        <source>%1: the S1 row holds no data</source>
        <translation>%1: S1 の行にデータがありません</translation>
    </message>
    <message>
        <source>Compares the peaks found on the rows of set A (and on S1)</source>
        <translation>A の行 (と S1) で見つけたピークを比較します</translation>
    </message>
    <message>
        <source>Works on the row selected as S1, within the region saved last on its display (the whole image when none is saved)</source>
        <translation>S1 に選んだ行に、その表示で最後に保存した領域 (保存した領域がなければ画像全体) の中で働きます</translation>
    </message>
</context>
<context>
    <name>FindPeaksF</name>
    <message>
        <source>%1: PKs(%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Peaks(%1)</source>
        <translation>ピーク探索(%1)</translation>
    </message>
</context>
<context>
    <name>ImgBase</name>
    <message>
        <source>Tavrix Image Base</source>
        <translation>Tavrix 画像ウィンドウ</translation>
    </message>
    <message>
        <source>Tab 1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tab 2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ImgDisp</name>
    <message>
        <source>Del</source>
        <translation>削除</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Grey</source>
        <translation>グレー</translation>
    </message>
    <message>
        <source>Scale Reset</source>
        <translation>スケール初期化</translation>
    </message>
    <message>
        <source>Set</source>
        <translation>設定</translation>
    </message>
    <message>
        <source>Colours span the full range of values</source>
        <translation>色を値の全範囲に割り当てます</translation>
    </message>
    <message>
        <source>Colours span the values between 0.5 % and 99.5 % of the pixels, so that a few hot pixels do not take the whole scale</source>
        <translation>色を画素の 0.5 % から 99.5 % の値に割り当てます。少数の異常画素で色の範囲が占められません</translation>
    </message>
    <message>
        <source>Drag the lines to narrow the colour range; double-click to type a limit</source>
        <translation>線をドラッグして色の範囲を狭めます。ダブルクリックで範囲を入力します</translation>
    </message>
    <message>
        <source>Full</source>
        <translation>全範囲</translation>
    </message>
    <message>
        <source>Robust</source>
        <translation>ロバスト</translation>
    </message>
    <message>
        <source>Square</source>
        <translation>正方</translation>
    </message>
    <message>
        <source>Square pixels: the image keeps its aspect ratio; off stretches it over the display</source>
        <translation>正方画素: 画像の縦横比を保ちます。オフで表示全体に引き伸ばします</translation>
    </message>
</context>
<context>
    <name>ImgFile</name>
    <message>
        <source>the file claims %1 x %2 values but holds only %3 bytes</source>
        <translation>ファイルは %1 x %2 個の値があるとしていますが、%3 バイトしかありません</translation>
    </message>
    <message>
        <source>cannot open the file: %1</source>
        <translation>ファイルを開けません: %1</translation>
    </message>
    <message>
        <source>cannot read scanline %1</source>
        <translation>走査線 %1 を読めません</translation>
    </message>
    <message>
        <source>image too large</source>
        <translation>画像が大きすぎます</translation>
    </message>
    <message>
        <source>not a readable TIFF file</source>
        <translation>読める TIFF ファイルではありません</translation>
    </message>
    <message>
        <source>not an image of a known kind</source>
        <translation>既知の種類の画像ではありません</translation>
    </message>
    <message>
        <source>not enough memory for an image of %1 x %2</source>
        <translation>%1 x %2 の画像を読むメモリが足りません</translation>
    </message>
    <message>
        <source>only one sample per pixel is read</source>
        <translation>1 画素 1 サンプルの画像しか読めません</translation>
    </message>
    <message>
        <source>scanline does not hold one sample per pixel</source>
        <translation>走査線が 1 画素 1 サンプルになっていません</translation>
    </message>
    <message>
        <source>the file is shorter than its header says</source>
        <translation>ファイルがヘッダの示すより短いです</translation>
    </message>
    <message>
        <source>tiled TIFF files are not read</source>
        <translation>タイル形式の TIFF は読めません</translation>
    </message>
    <message>
        <source>unsupported sample format</source>
        <translation>対応していないサンプル形式です</translation>
    </message>
</context>
<context>
    <name>LCFReference</name>
    <message>
        <source>  dE [eV]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LCFReference</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Victreen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>[%]  </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>[eV]  </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>at</source>
        <translation>位置</translation>
    </message>
    <message>
        <source>dMut</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>mut</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>削除</translation>
    </message>
</context>
<context>
    <name>LcfA</name>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Stop saving or opening the analysis</source>
        <translation>解析の保存または読み込みを中止します</translation>
    </message>
    <message>
        <source>Cancelled: %1</source>
        <translation>中止しました: %1</translation>
    </message>
    <message>
        <source>Saving the analysis to %1</source>
        <translation>解析を %1 に保存</translation>
    </message>
    <message>
        <source>Opening the analysis %1</source>
        <translation>解析 %1 の読み込み</translation>
    </message>
    <message>
        <source>Analysis (*.h5 *.nxs)</source>
        <translation>解析ファイル (*.h5 *.nxs)</translation>
    </message>
    <message>
        <source>Analysis opened from %1</source>
        <translation>解析を %1 から開きました</translation>
    </message>
    <message>
        <source>Analysis saved to %1</source>
        <translation>解析を %1 に保存しました</translation>
    </message>
    <message>
        <source>Any (* *.*)</source>
        <translation>すべて (* *.*)</translation>
    </message>
    <message>
        <source>Cannot open the analysis %1: %2</source>
        <translation>解析 %1 を開けません: %2</translation>
    </message>
    <message>
        <source>Cannot save the analysis to %1: %2</source>
        <translation>解析を %1 に保存できません: %2</translation>
    </message>
    <message>
        <source>Open Analysis</source>
        <translation>解析を開く</translation>
    </message>
    <message>
        <source>Open Analysis...</source>
        <translation>解析を開く...</translation>
    </message>
    <message>
        <source>Open a saved analysis in this window, in place of what it holds</source>
        <translation>保存した解析をこのウィンドウで開きます (今の内容と置き換わります)</translation>
    </message>
    <message>
        <source>Save Analysis</source>
        <translation>解析を保存</translation>
    </message>
    <message>
        <source>Save Analysis...</source>
        <translation>解析を保存...</translation>
    </message>
    <message>
        <source>Save the whole analysis (stack, shifts, references, settings, maps) in one HDF5 file</source>
        <translation>解析全体 (スタック、シフト、参照、設定、マップ) を一つの HDF5 ファイルに保存します</translation>
    </message>
    <message>
        <source>The file holds no stack</source>
        <translation>ファイルにスタックがありません</translation>
    </message>
    <message>
        <source>The window holds no stack to save: %1</source>
        <translation>ウィンドウに保存するスタックがありません: %1</translation>
    </message>
    <message>
        <source>LCF Analysis</source>
        <translation>LCF解析</translation>
    </message>
    <message>
        <source>Alignment</source>
        <translation>位置合わせ</translation>
    </message>
    <message>
        <source>Show Img Base</source>
        <translation>画像ウィンドウ表示</translation>
    </message>
    <message>
        <source>Row %1 holds no data set</source>
        <translation>行 %1 にデータがありません</translation>
    </message>
    <message>
        <source>Row %1: the energy &quot;%2&quot; is not a number</source>
        <translation>行 %1: エネルギー「%2」は数値ではありません</translation>
    </message>
    <message>
        <source>Row %1 is %2 x %3 pixels, row %4 is %5 x %6</source>
        <translation>行 %1 は %2 x %3 ピクセル、行 %4 は %5 x %6 ピクセルです</translation>
    </message>
    <message>
        <source>A stack needs at least two rows; the window has %1</source>
        <translation>スタックには2行以上が必要です (このウィンドウは %1 行)</translation>
    </message>
    <message>
        <source>Rows %1 and %2 have the same energy, %3 eV</source>
        <translation>行 %1 と行 %2 のエネルギーが同じです (%3 eV)</translation>
    </message>
    <message>
        <source>The stack does not fit in memory: %1</source>
        <translation>スタックがメモリに収まりません: %1</translation>
    </message>
    <message>
        <source>Add Reference</source>
        <translation>参照を追加</translation>
    </message>
    <message>
        <source>reference %1</source>
        <translation>参照 %1</translation>
    </message>
    <message>
        <source>Energy Tabs</source>
        <translation>エネルギーごとのタブ</translation>
    </message>
    <message>
        <source>Explore</source>
        <translation>探索</translation>
    </message>
    <message>
        <source>One tab per energy in the image window, in place of one display with an energy slider</source>
        <translation>エネルギースライダー付きの 1 つの表示の代わりに、画像ウィンドウにエネルギーごとのタブを出します</translation>
    </message>
    <message>
        <source>Principal components, clusters and unmixing of the stack, before any reference</source>
        <translation>参照なしでのスタックの主成分、クラスター、非負分解</translation>
    </message>
</context>
<context>
    <name>LcfACtrl</name>
    <message>
        <source>9000</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Eng. [eV]</source>
        <translation>エネルギー [eV]</translation>
    </message>
    <message>
        <source>LCFA Ctrl</source>
        <translation>LCFA制御</translation>
    </message>
</context>
<context>
    <name>MatchingF</name>
    <message>
        <source>%1: PM</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MovingAvrF</name>
    <message>
        <source>%1: MA(%2,%3)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Start</source>
        <translation>開始</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>Stopping</source>
        <translation>停止中</translation>
    </message>
</context>
<context>
    <name>RelationDispCtrl</name>
    <message>
        <source>...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>20</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No</source>
        <translation>なし</translation>
    </message>
    <message>
        <source>Relation %1</source>
        <translation>相関 %1</translation>
    </message>
    <message>
        <source>Relation Disp Ctrl</source>
        <translation>相関表示制御</translation>
    </message>
    <message>
        <source>Relation [%1]-[%2]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sector (w :</source>
        <translation>扇形 (幅 :</translation>
    </message>
    <message>
        <source>Select Region</source>
        <translation>領域選択</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>表示</translation>
    </message>
    <message>
        <source>Show %1</source>
        <translation>%1を表示</translation>
    </message>
    <message>
        <source>Square</source>
        <translation>矩形</translation>
    </message>
    <message>
        <source>[deg])</source>
        <translation>[度])</translation>
    </message>
</context>
<context>
    <name>RelationDispCtrlOptions</name>
    <message>
        <source>0.002</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>0.01</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>10</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;br/&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;MaxV := Peak Value of Histgram&lt;/p&gt;&lt;p&gt;V : Value of Histgram at a Point&lt;/p&gt;&lt;p&gt;C := Max Color Value (Typically 255)&lt;/p&gt;&lt;p&gt;R: = &amp;quot;Color Max. Range&amp;quot;&lt;/p&gt;&lt;p&gt;Color value c at a Point is calculated as :&lt;/p&gt;&lt;p&gt;c := V / ( MaxV * R ) * C ( if c &amp;gt; C =&amp;gt; c = C )W&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;MaxV := ヒストグラムのピーク値&lt;/p&gt;&lt;p&gt;V : ある点でのヒストグラムの値&lt;/p&gt;&lt;p&gt;C := 色の最大値 (通常は 255)&lt;/p&gt;&lt;p&gt;R: = &amp;quot;色最大範囲&amp;quot;&lt;/p&gt;&lt;p&gt;ある点の色の値 c は次式で計算されます :&lt;/p&gt;&lt;p&gt;c := V / ( MaxV * R ) * C ( c &amp;gt; C のときは c = C )&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Boundary Value</source>
        <translation>境界値</translation>
    </message>
    <message>
        <source>Color Max. Range</source>
        <translation>色最大範囲</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Histgram</source>
        <translation>ヒストグラム</translation>
    </message>
    <message>
        <source>Kernel HW</source>
        <translation>カーネル半幅</translation>
    </message>
    <message>
        <source>ReDraw</source>
        <translation>再描画</translation>
    </message>
</context>
<context>
    <name>TDData0</name>
    <message>
        <source>an image of %1 x %2 pixels %3</source>
        <translation>%1 x %2 ピクセルの画像には%3</translation>
    </message>
    <message>
        <source>invalid image size %1 x %2</source>
        <translation>画像サイズ %1 x %2 は不正です</translation>
    </message>
    <message>
        <source>not a 2D data file</source>
        <translation>2Dデータファイルではありません</translation>
    </message>
</context>
<context>
    <name>WinSizeSet</name>
    <message>
        <source>12</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pix</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Window Half Width</source>
        <translation>ウィンドウ半幅</translation>
    </message>
    <message>
        <source>X:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Y:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>XafsFileSelect</name>
    <message>
        <source>XAFS spectra (*.xdi *.xmu *.dat *.txt *.csv)</source>
        <translation>XAFS スペクトル (*.xdi *.xmu *.dat *.txt *.csv)</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>クリア</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>選択</translation>
    </message>
    <message>
        <source>XAFS File Select</source>
        <translation>XAFSファイル選択</translation>
    </message>
</context>
<context>
    <name>Memory</name>
    <message>
        <source>needs %1 of memory, %2 available</source>
        <translation>%1 のメモリが必要ですが、空きは %2 です</translation>
    </message>
</context>
<context>
    <name>Align</name>
    <message>
        <source>The shift of image %1 (%2, %3) is beyond the image&apos;s %4 × %5 pixels.</source>
        <translation>画像 %1 のシフト (%2, %3) は画像の %4 × %5 ピクセルを超えています。</translation>
    </message>
    <message>
        <source>Shifting cancelled.</source>
        <translation>シフトを中止しました。</translation>
    </message>
    <message>
        <source>The alignment region is %1 × %2 pixels inside the image; it needs at least %3 × %3.</source>
        <translation>位置合わせの領域は画像内で %1 × %2 ピクセルです。少なくとも %3 × %3 必要です。</translation>
    </message>
    <message>
        <source>The stack holds no images.</source>
        <translation>スタックに画像がありません。</translation>
    </message>
    <message>
        <source>There is no image %1 in a stack of %2 images.</source>
        <translation>%2 枚のスタックに画像 %1 はありません。</translation>
    </message>
    <message>
        <source>The reference image %1 has no structure in the alignment region.</source>
        <translation>基準画像 %1 は位置合わせの領域に構造がありません。</translation>
    </message>
    <message>
        <source>Alignment cancelled.</source>
        <translation>位置合わせを中止しました。</translation>
    </message>
    <message>
        <source>There are %1 shifts for %2 images.</source>
        <translation>%2 枚の画像に対してシフトが %1 個あります。</translation>
    </message>
    <message>
        <source>A shift is not a number.</source>
        <translation>数値でないシフトがあります。</translation>
    </message>
    <message>
        <source>Shifting cancelled; some images are shifted and others are not.</source>
        <translation>シフトを中止しました。シフト済みの画像とそうでない画像があります。</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>%1 に書き込めません: %2</translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation>%1 を読み込めません: %2</translation>
    </message>
    <message>
        <source>%1, line %2: expected index, energy, dx, dy</source>
        <translation>%1、%2 行目: index, energy, dx, dy が必要です</translation>
    </message>
    <message>
        <source>%1, line %2: index %3 appears twice</source>
        <translation>%1、%2 行目: index %3 が二度現れます</translation>
    </message>
    <message>
        <source>%1 holds no shifts</source>
        <translation>%1 にシフトがありません</translation>
    </message>
    <message>
        <source>%1 has no shift for image %2</source>
        <translation>%1 に画像 %2 のシフトがありません</translation>
    </message>
    <message>
        <source>The shifts are for %1 images, the stack has %2.</source>
        <translation>シフトは %1 枚分ですが、スタックは %2 枚です。</translation>
    </message>
    <message>
        <source>Image %1 is at %2 eV in the shifts, at %3 eV in the stack.</source>
        <translation>画像 %1 はシフトでは %2 eV、スタックでは %3 eV です。</translation>
    </message>
    <message>
        <source>%1, line %2: expected index, energy, dx, dy and a status (matched, bridged or none)</source>
        <translation>%1、%2 行目: index、energy、dx、dy と状態 (matched、bridged、none) が必要です</translation>
    </message>
</context>
<context>
    <name>EnergyStack</name>
    <message>
        <source>no stack is open</source>
        <translation>スタックが開かれていません</translation>
    </message>
    <message>
        <source>several slices are loaded whole</source>
        <translation>複数のスライスは全体でのみ読み込まれます</translation>
    </message>
    <message>
        <source>the HDF5 library failed reading %1</source>
        <translation>HDF5 ライブラリが %1 の読み込みに失敗しました</translation>
    </message>
    <message>
        <source>%1 cannot be started: %2</source>
        <translation>%1 を起動できません: %2</translation>
    </message>
    <message>
        <source>%1, which reads HDF5 files apart from the window, is not there</source>
        <translation>ウィンドウとは別に HDF5 ファイルを読み込む %1 がありません</translation>
    </message>
    <message>
        <source>the stack reader handed back no stack it could read</source>
        <translation>スタック読み込みプロセスが読み取れるスタックを返しませんでした</translation>
    </message>
    <message>
        <source>values %1 were never written (%2 of %3)</source>
        <translation>値 %1 は書き込まれていません (%3 個中 %2 個)</translation>
    </message>
    <message>
        <source>parts of its image were never written</source>
        <translation>画像の一部が書き込まれていません</translation>
    </message>
    <message>
        <source>its integer type (%1 bits in %2 bytes) is not one that is read</source>
        <translation>整数型 (%2 バイト中 %1 ビット) は読み込めません</translation>
    </message>
    <message>
        <source>its floating-point type is neither IEEE single nor double</source>
        <translation>浮動小数点型が IEEE の単精度でも倍精度でもありません</translation>
    </message>
    <message>
        <source>its chunks have another number of dimensions than it has</source>
        <translation>チャンクの次元数がデータセットと異なります</translation>
    </message>
    <message>
        <source>its chunks (%1 in dimension %2) are larger than it is (%3)</source>
        <translation>チャンク (次元 %2 で %1) がデータセット (%3) より大きいです</translation>
    </message>
    <message>
        <source>its %1 values do not fit in memory: %2</source>
        <translation>%1 個の値がメモリに収まりません: %2</translation>
    </message>
    <message>
        <source>images %1 were never written (%2 of %3): an aborted acquisition?</source>
        <translation>画像 %1 は書き込まれていません (%3 枚中 %2 枚): 測定が中断されたのでは?</translation>
    </message>
    <message>
        <source>%1: flat image %2 holds only zeros: the images it belongs to are all invalid</source>
        <translation>%1: フラット画像 %2 はすべてゼロです: これを使う画像はすべて無効になります</translation>
    </message>
    <message>
        <source>%1 is an external link (to %2), which is not followed: open that file</source>
        <translation>%1 は外部リンク (%2 へ) であり、たどりません: そのファイルを開いてください</translation>
    </message>
    <message>
        <source>more than %1 energies: no stack has so many</source>
        <translation>エネルギーが %1 点を超えています: そのように多いスタックはありません</translation>
    </message>
    <message>
        <source>line %1 fits neither a table of %2 columns nor a list of numbers with decimal commas: &quot;%3&quot;</source>
        <translation>%1 行目は %2 列の表にも、小数点コンマの数値リストにも当てはまりません: &quot;%3&quot;</translation>
    </message>
    <message>
        <source>decimal commas read as decimal points</source>
        <translation>小数点のコンマを小数点として読み込みました</translation>
    </message>
    <message>
        <source>a page of %1 × %2 pixels does not fit: %3</source>
        <translation>%1 × %2 ピクセルのページはメモリに収まりません: %3</translation>
    </message>
    <message>
        <source>%1: images of %2 × %3 pixels; a stack needs at least 2 × 2</source>
        <translation>%1: 画像は %2 × %3 ピクセルです。スタックには少なくとも 2 × 2 が必要です</translation>
    </message>
    <message>
        <source>%1 lists more than %2 images: no stack has so many</source>
        <translation>%1 には %2 枚を超える画像が記載されています: そのように多い画像を持つスタックはありません</translation>
    </message>
    <message>
        <source>%1 holds %2 images: at most %3 energies are read</source>
        <translation>%1 には %2 枚の画像があります: 読み込めるエネルギーは最大 %3 点です</translation>
    </message>
    <message>
        <source>%1 has %2 slices, not a slice %3</source>
        <translation>%1 のスライスは %2 枚で、スライス %3 はありません</translation>
    </message>
    <message>
        <source>%1 holds %2 pages of %3 × %4 pixels, %5 holds %6 of %7 × %8</source>
        <translation>%1 は %3 × %4 ピクセルのページを %2 枚、%5 は %7 × %8 ピクセルを %6 枚含みます</translation>
    </message>
    <message>
        <source>%1 is a volume stack (%2 slices): flat, dark and I0 are not applied to volumes</source>
        <translation>%1 はボリュームスタック（%2 スライス）です: ボリュームにはフラット、ダーク、I0 は適用されません</translation>
    </message>
    <message>
        <source>%1 is a volume stack of %2 slices: choose the slice to load</source>
        <translation>%1 は %2 スライスのボリュームスタックです: 読み込むスライスを選んでください</translation>
    </message>
    <message>
        <source>%1 is no volume stack: it has no slice %2</source>
        <translation>%1 はボリュームスタックではありません: スライス %2 はありません</translation>
    </message>
    <message>
        <source>%1: rows %2 … %3 are not in its %4 rows</source>
        <translation>%1: 行 %2 … %3 は %4 行の中にありません</translation>
    </message>
    <message>
        <source>more rows than pages</source>
        <translation>ページより多くの行があります</translation>
    </message>
    <message>
        <source>not open</source>
        <translation>開かれていません</translation>
    </message>
    <message>
        <source>pages left unwritten</source>
        <translation>書かれていないページが残っています</translation>
    </message>
    <message>
        <source>--stack %1: %2</source>
        <translation>--stack %1: %2</translation>
    </message>
    <message>
        <source>--stack needs a stack file</source>
        <translation>--stack にはスタックのファイルが必要です</translation>
    </message>
    <message>
        <source>energies read from %1</source>
        <translation>エネルギーを %1 から読みました</translation>
    </message>
    <message>
        <source>no energy list given, and none beside the stack (%1, or one .txt file)</source>
        <translation>エネルギーリストが指定されておらず、スタックの横にもありません (%1、または .txt ファイル 1 つ)</translation>
    </message>
    <message>
        <source>the values look like detector counts, not mu t: give I0 (about %1 from the brightest pixels) or a flat</source>
        <translation>値は μt ではなく検出器のカウントのようです: I0 (最も明るいピクセルから約 %1) またはフラットを指定してください</translation>
    </message>
    <message>
        <source>claims far too many values</source>
        <translation>値の数が多すぎます</translation>
    </message>
    <message>
        <source>line %1 is not an energy: &quot;%2&quot;</source>
        <translation>%1 行目はエネルギーではありません: &quot;%2&quot;</translation>
    </message>
    <message>
        <source>line %1: the energy %2 is not a positive number</source>
        <translation>%1 行目: エネルギー %2 が正の数ではありません</translation>
    </message>
    <message>
        <source>no energies found</source>
        <translation>エネルギーが見つかりません</translation>
    </message>
    <message>
        <source>energies in keV, converted to eV</source>
        <translation>エネルギーは keV と判断し、eV に換算しました</translation>
    </message>
    <message>
        <source>cannot open the energy list %1: %2</source>
        <translation>エネルギーリスト %1 を開けません: %2</translation>
    </message>
    <message>
        <source>%1 is too large for an energy list (%2 bytes)</source>
        <translation>%1 はエネルギーリストとしては大きすぎます (%2 バイト)</translation>
    </message>
    <message>
        <source>energy list %1: %2</source>
        <translation>エネルギーリスト %1: %2</translation>
    </message>
    <message>
        <source>the HDF5 library gives no reason</source>
        <translation>HDF5 ライブラリは理由を返しませんでした</translation>
    </message>
    <message>
        <source>%1 cannot be opened as HDF5: %2</source>
        <translation>%1 を HDF5 として開けません: %2</translation>
    </message>
    <message>
        <source>%1, dataset %2: %3</source>
        <translation>%1、データセット %2: %3</translation>
    </message>
    <message>
        <source>not found (%1)</source>
        <translation>見つかりません (%1)</translation>
    </message>
    <message>
        <source>holds neither integers nor floating-point numbers</source>
        <translation>整数でも浮動小数点数でもありません</translation>
    </message>
    <message>
        <source>has %1 dimensions, %2 are needed</source>
        <translation>次元が %1 です (%2 次元が必要です)</translation>
    </message>
    <message>
        <source>has %1 dimensions, %2 to %3 are needed</source>
        <translation>次元が %1 です (%2 〜 %3 次元が必要です)</translation>
    </message>
    <message>
        <source>is empty</source>
        <translation>空です</translation>
    </message>
    <message>
        <source>has a dimension of %1</source>
        <translation>大きさ %1 の次元があります</translation>
    </message>
    <message>
        <source>is not a list of numbers</source>
        <translation>数値のリストではありません</translation>
    </message>
    <message>
        <source>its data lie in other files, which are not read</source>
        <translation>データが別のファイルにあり、読み込みません</translation>
    </message>
    <message>
        <source>its values are compressed with the HDF5 filter %1 (number %2), which is not installed on this computer; the Debian package %3 brings it</source>
        <translation>値が HDF5 フィルター %1（番号 %2）で圧縮されていますが、このコンピューターにはインストールされていません。Debian パッケージ %3 で入ります</translation>
    </message>
    <message>
        <source>its values are compressed with the HDF5 filter %1 (number %2), which is not installed on this computer</source>
        <translation>値が HDF5 フィルター %1（番号 %2）で圧縮されていますが、このコンピューターにはインストールされていません</translation>
    </message>
    <message>
        <source>its chunks are too large</source>
        <translation>チャンクが大きすぎます</translation>
    </message>
    <message>
        <source>its %1 values lie beyond the end of the file</source>
        <translation>%1 個の値がファイルの末尾を越えています</translation>
    </message>
    <message>
        <source>claims %1 values, more than its %2 bytes in the file hold</source>
        <translation>%1 個の値があるとしていますが、ファイル内の %2 バイトには収まりません</translation>
    </message>
    <message>
        <source>%1, dataset %2, image %3: %4</source>
        <translation>%1、データセット %2、画像 %3: %4</translation>
    </message>
    <message>
        <source>%1, dataset %2: images of %3 × %4 pixels are not read</source>
        <translation>%1、データセット %2: %3 × %4 ピクセルの画像は読み込みません</translation>
    </message>
    <message>
        <source>%1, dataset %2: %3 numbers are far too many</source>
        <translation>%1、データセット %2: %3 個の数値は多すぎます</translation>
    </message>
    <message>
        <source>cannot open %1: %2</source>
        <translation>%1 を開けません: %2</translation>
    </message>
    <message>
        <source>%1 is too large for a list (%2 bytes)</source>
        <translation>%1 はリストとしては大きすぎます (%2 バイト)</translation>
    </message>
    <message>
        <source>%1 names %2, which is not a file</source>
        <translation>%1 に書かれた %2 はファイルではありません</translation>
    </message>
    <message>
        <source>%1 is neither an image stack nor a list of image files</source>
        <translation>%1 は画像スタックでも画像ファイルのリストでもありません</translation>
    </message>
    <message>
        <source>%1: &quot;%2&quot; is not an image index</source>
        <translation>%1: &quot;%2&quot; は画像番号ではありません</translation>
    </message>
    <message>
        <source>%1 is not a file</source>
        <translation>%1 はファイルではありません</translation>
    </message>
    <message>
        <source>%1 holds no flat or dark dataset of a known layout: give its path</source>
        <translation>%1 には既知の配置のフラット・ダークのデータセットがありません: パスを指定してください</translation>
    </message>
    <message>
        <source>no stack file given</source>
        <translation>スタックのファイルが指定されていません</translation>
    </message>
    <message>
        <source>the folder %1 holds no image files</source>
        <translation>フォルダ %1 に画像ファイルがありません</translation>
    </message>
    <message>
        <source>no energy list given, and the folder %1 holds none</source>
        <translation>エネルギーリストが指定されておらず、フォルダ %1 にもありません</translation>
    </message>
    <message>
        <source>no energy list given, and the folder %1 holds %2 text files</source>
        <translation>エネルギーリストが指定されておらず、フォルダ %1 にはテキストファイルが %2 個あります</translation>
    </message>
    <message>
        <source>%1 has neither /exchange/data nor /img_xanes: give the dataset path</source>
        <translation>%1 には /exchange/data も /img_xanes もありません: データセットのパスを指定してください</translation>
    </message>
    <message>
        <source>%1: give the energy list or its dataset path</source>
        <translation>%1: エネルギーリストかそのデータセットのパスを指定してください</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>no energy list given, and %1 is not there</source>
        <translation>エネルギーリストが指定されておらず、%1 もありません</translation>
    </message>
    <message>
        <source>no energy list given for the %1 image files</source>
        <translation>%1 個の画像ファイルにエネルギーリストが指定されていません</translation>
    </message>
    <message>
        <source>%1 holds %2 energies for %3 images</source>
        <translation>%1 のエネルギーは %2 個ですが、画像は %3 枚です</translation>
    </message>
    <message>
        <source>%1: the flat index lists %2 images for %3 %4 images</source>
        <translation>%1: フラット番号のリストは %2 個ですが、%4 画像は %3 枚です</translation>
    </message>
    <message>
        <source>%1: the flat index names image %2 of %3</source>
        <translation>%1: フラット番号が %3 枚中の画像 %2 を指しています</translation>
    </message>
    <message>
        <source>%1: %2 %3 images for %4 images: give a flat index (which image each one belongs to)</source>
        <translation>%1: %4 枚の画像に %3 画像が %2 枚です: フラット番号 (それぞれがどの画像のものか) を指定してください</translation>
    </message>
    <message>
        <source>%1: the %2 images have %3 × %4 pixels, the stack %5 × %6</source>
        <translation>%1: %2 画像は %3 × %4 ピクセル、スタックは %5 × %6 ピクセルです</translation>
    </message>
    <message>
        <source>flat</source>
        <translation>フラット</translation>
    </message>
    <message>
        <source>dark</source>
        <translation>ダーク</translation>
    </message>
    <message>
        <source>a dark image needs a flat image or I0</source>
        <translation>ダーク画像にはフラット画像か I0 が必要です</translation>
    </message>
    <message>
        <source>the flat is used; I0 is ignored</source>
        <translation>フラットを使います。I0 は使いません</translation>
    </message>
    <message>
        <source>%1 dark images averaged</source>
        <translation>ダーク画像 %1 枚を平均しました</translation>
    </message>
    <message>
        <source>images of %1 × %2 pixels cannot be binned %3 × %3</source>
        <translation>%1 × %2 ピクセルの画像は %3 × %3 でビニングできません</translation>
    </message>
    <message>
        <source>%1: the energy %2 eV is listed twice (images %3 and %4)</source>
        <translation>%1: エネルギー %2 eV が 2 回あります (画像 %3 と %4)</translation>
    </message>
    <message>
        <source>energy list out of order: images sorted with it</source>
        <translation>エネルギーリストが昇順ではありません: 画像も一緒に並べ替えました</translation>
    </message>
    <message>
        <source>%1: %2 images of %3 × %4 pixels do not fit in memory (%5); binning 2 × 2 or 4 × 4 at load needs a quarter or a sixteenth, and tavrix-map analyses the whole stack band by band</source>
        <translation>%1: %3 × %4 ピクセルの画像 %2 枚はメモリに収まりません (%5)。読み込み時に 2 × 2 か 4 × 4 でビニングすると 4 分の 1 か 16 分の 1 で済みます。tavrix-map ならスタック全体をバンドごとに解析できます</translation>
    </message>
    <message>
        <source>%1: %2 images of %3 × %4 pixels do not fit in memory even binned 4 × 4 (%5); tavrix-map analyses it band by band</source>
        <translation>%1: %3 × %4 ピクセルの画像 %2 枚は 4 × 4 でビニングしてもメモリに収まりません (%5)。tavrix-map ならバンドごとに解析できます</translation>
    </message>
    <message>
        <source>binned %1 × %1: the last %2 columns and %3 rows are left out</source>
        <translation>%1 × %1 でビニング: 最後の %2 列と %3 行は使いません</translation>
    </message>
    <message>
        <source>%1: out of memory for %2 images</source>
        <translation>%1: 画像 %2 枚分のメモリがありません</translation>
    </message>
    <message>
        <source>loading cancelled</source>
        <translation>読み込みを中止しました</translation>
    </message>
    <message>
        <source>binning must be 1, 2 or 4, not %1</source>
        <translation>ビニングは 1、2、4 のいずれかです (%1 は使えません)</translation>
    </message>
    <message>
        <source>I0 must be a positive number</source>
        <translation>I0 は正の数でなければなりません</translation>
    </message>
    <message>
        <source>not a readable TIFF file</source>
        <translation>読み込める TIFF ファイルではありません</translation>
    </message>
    <message>
        <source>page %1: %2</source>
        <translation>%1 ページ: %2</translation>
    </message>
    <message>
        <source>too many pages</source>
        <translation>ページが多すぎます</translation>
    </message>
    <message>
        <source>the pages claim %1 bytes of image data, more than the file&apos;s %2</source>
        <translation>ページの画像データは %1 バイトとされていますが、ファイルは %2 バイトしかありません</translation>
    </message>
    <message>
        <source>%1, page %2: %3</source>
        <translation>%1、%2 ページ: %3</translation>
    </message>
    <message>
        <source>cannot be reached</source>
        <translation>読み込めません</translation>
    </message>
    <message>
        <source>strip %1 cannot be read: %2</source>
        <translation>ストリップ %1 を読めません: %2</translation>
    </message>
    <message>
        <source>the file has become shorter</source>
        <translation>ファイルが短くなりました</translation>
    </message>
    <message>
        <source>a chunk cannot be read: %1</source>
        <translation>チャンクを読めません: %1</translation>
    </message>
    <message>
        <source>a chunk cannot be unpacked: %1</source>
        <translation>チャンクを展開できません: %1</translation>
    </message>
    <message>
        <source>a compressed chunk ends before its values do</source>
        <translation>圧縮されたチャンクが値の途中で終わっています</translation>
    </message>
    <message>
        <source>a compressed chunk holds fewer values than it should</source>
        <translation>圧縮されたチャンクの値が足りません</translation>
    </message>
    <message>
        <source>a compressed chunk holds more values than it should</source>
        <translation>圧縮されたチャンクの値が多すぎます</translation>
    </message>
    <message>
        <source>its data are corrupt</source>
        <translation>データが壊れています</translation>
    </message>
    <message>
        <source>truncated: strip %1 holds %2 of %3 bytes</source>
        <translation>途中で切れています: ストリップ %1 は %3 バイト中 %2 バイトです</translation>
    </message>
    <message>
        <source>truncated: tile %1 holds %2 of %3 bytes</source>
        <translation>途中で切れています: タイル %1 は %3 バイト中 %2 バイトです</translation>
    </message>
    <message>
        <source>tiles of %1 × %2 pixels are not read</source>
        <translation>%1 × %2 ピクセルのタイルは読み込みません</translation>
    </message>
    <message>
        <source>%1 tiles for %2 × %3 pixels in tiles of %4 × %5</source>
        <translation>%2 × %3 ピクセル (%4 × %5 ピクセルずつ) に対してタイルが %1 個です</translation>
    </message>
    <message>
        <source>truncated: tile %1 lies beyond the end of the file</source>
        <translation>途中で切れています: タイル %1 がファイルの末尾を越えています</translation>
    </message>
    <message>
        <source>%1 samples of %2 bits per pixel (format %3) are not read: one grey sample of 8, 16, 32 or 64 bits is</source>
        <translation>1 ピクセル %1 サンプル・%2 ビット (形式 %3) は読み込みません: 8、16、32、64 ビットのグレー 1 サンプルのみ読み込みます</translation>
    </message>
    <message>
        <source>an image of %1 × %2 pixels is not read</source>
        <translation>%1 × %2 ピクセルの画像は読み込みません</translation>
    </message>
    <message>
        <source>%1 × %2 pixels, the first page has %3 × %4</source>
        <translation>%1 × %2 ピクセルですが、最初のページは %3 × %4 ピクセルです</translation>
    </message>
    <message>
        <source>rows do not hold one sample per pixel</source>
        <translation>行が 1 ピクセル 1 サンプルになっていません</translation>
    </message>
    <message>
        <source>%1 strips for %2 rows of %3</source>
        <translation>%2 行 (%3 行ずつ) に対してストリップが %1 個です</translation>
    </message>
    <message>
        <source>truncated: strip %1 lies beyond the end of the file</source>
        <translation>途中で切れています: ストリップ %1 がファイルの末尾を越えています</translation>
    </message>
    <message>
        <source>truncated: %1 × %2 pixels need %3 bytes, the page holds %4</source>
        <translation>途中で切れています: %1 × %2 ピクセルには %3 バイト必要ですが、ページは %4 バイトです</translation>
    </message>
    <message>
        <source>no image files</source>
        <translation>画像ファイルがありません</translation>
    </message>
    <message>
        <source>%1 holds %2 pages: one image per file is read in a series</source>
        <translation>%1 は %2 ページあります: 連番の画像では 1 ファイル 1 画像のみ読み込みます</translation>
    </message>
    <message>
        <source>%1 cannot be read as an image</source>
        <translation>%1 を画像として読み込めません</translation>
    </message>
    <message>
        <source>%1 has %2 × %3 pixels, %4 has %5 × %6</source>
        <translation>%1 は %2 × %3 ピクセル、%4 は %5 × %6 ピクセルです</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>%1 を書き込めません: %2</translation>
    </message>
    <message>
        <source>no image to write</source>
        <translation>書き込む画像がありません</translation>
    </message>
    <message>
        <source>the file cannot be created</source>
        <translation>ファイルを作成できません</translation>
    </message>
    <message>
        <source>writing failed (disk full?)</source>
        <translation>書き込みに失敗しました (ディスクが一杯?)</translation>
    </message>
</context>
<context>
    <name>MapPanel</name>
    <message>
        <source>The fit of %1</source>
        <translation>%1 のフィット</translation>
    </message>
    <message>
        <source>The maps of this run do not fit in memory: %1</source>
        <translation>この実行のマップがメモリに入りません: %1</translation>
    </message>
    <message>
        <source>  E0 [eV]</source>
        <translation>  E0 [eV]</translation>
    </message>
    <message>
        <source>  Mask k</source>
        <translation>  マスク k</translation>
    </message>
    <message>
        <source>  Mode</source>
        <translation>  拘束</translation>
    </message>
    <message>
        <source>  Post-edge [eV]</source>
        <translation>  吸収端後 [eV]</translation>
    </message>
    <message>
        <source>(masked in the maps)</source>
        <translation>(マップではマスク)</translation>
    </message>
    <message>
        <source>Any (* *.*)</source>
        <translation>すべて (* *.*)</translation>
    </message>
    <message>
        <source>CSV File (*.csv)</source>
        <translation>CSVファイル (*.csv)</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>中止</translation>
    </message>
    <message>
        <source>Cancelled: no maps were made</source>
        <translation>中止しました: マップは作られていません</translation>
    </message>
    <message>
        <source>Cannot make the folder %1</source>
        <translation>フォルダ %1 を作れません</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>%1 に書き込めません: %2</translation>
    </message>
    <message>
        <source>Defaults</source>
        <translation>既定値</translation>
    </message>
    <message>
        <source>Done: %1 maps added to the data list</source>
        <translation>完了: %1 枚のマップをデータリストに追加しました</translation>
    </message>
    <message>
        <source>Export Maps</source>
        <translation>マップの書き出し</translation>
    </message>
    <message>
        <source>Export Maps...</source>
        <translation>マップを書き出す...</translation>
    </message>
    <message>
        <source>Export Spectrum</source>
        <translation>スペクトルの書き出し</translation>
    </message>
    <message>
        <source>Export Spectrum...</source>
        <translation>スペクトルを書き出す...</translation>
    </message>
    <message>
        <source>Fit [eV]</source>
        <translation>フィット [eV]</translation>
    </message>
    <message>
        <source>Fitting %1 × %2 pixels…</source>
        <translation>%1 × %2 画素をフィット中…</translation>
    </message>
    <message>
        <source>Map Analysis</source>
        <translation>マップ解析</translation>
    </message>
    <message>
        <source>Maps written to %1</source>
        <translation>マップを %1 に書き出しました</translation>
    </message>
    <message>
        <source>No maps yet: run the fit first</source>
        <translation>マップがありません: 先にフィットを実行してください</translation>
    </message>
    <message>
        <source>Nothing to export: move the pointer over an image or draw a region first</source>
        <translation>書き出すものがありません: 先に画像上にポインタを置くか領域を描いてください</translation>
    </message>
    <message>
        <source>Pixel (%1, %2)</source>
        <translation>画素 (%1, %2)</translation>
    </message>
    <message>
        <source>Pre-edge [eV]</source>
        <translation>吸収端前 [eV]</translation>
    </message>
    <message>
        <source>R %1</source>
        <translation>R %1</translation>
    </message>
    <message>
        <source>Region (%1, %2)-(%3, %4), %5 pixels</source>
        <translation>領域 (%1, %2)-(%3, %4)、%5 画素</translation>
    </message>
    <message>
        <source>Run</source>
        <translation>実行</translation>
    </message>
    <message>
        <source>Spectrum written to %1</source>
        <translation>スペクトルを %1 に書き出しました</translation>
    </message>
    <message>
        <source>The %1 "%2" is not a number</source>
        <translation>%1「%2」は数値ではありません</translation>
    </message>
    <message>
        <source>The edge energy E0 "%1" is not a number</source>
        <translation>吸収端エネルギー E0「%1」は数値ではありません</translation>
    </message>
    <message>
        <source>The fit failed: %1</source>
        <translation>フィットに失敗しました: %1</translation>
    </message>
    <message>
        <source>The window holds no stack</source>
        <translation>このウィンドウにはスタックがありません</translation>
    </message>
    <message>
        <source>Victoreen lines</source>
        <translation>Victoreen 線</translation>
    </message>
    <message>
        <source>both</source>
        <translation>両方</translation>
    </message>
    <message>
        <source>fit end</source>
        <translation>フィット終了</translation>
    </message>
    <message>
        <source>fit start</source>
        <translation>フィット開始</translation>
    </message>
    <message>
        <source>fixed</source>
        <translation>固定</translation>
    </message>
    <message>
        <source>free</source>
        <translation>拘束なし</translation>
    </message>
    <message>
        <source>mask k</source>
        <translation>マスク k</translation>
    </message>
    <message>
        <source>no valid spectrum: invalid at an energy in use</source>
        <translation>有効なスペクトルがありません: 使用するエネルギーで無効です</translation>
    </message>
    <message>
        <source>non-negative</source>
        <translation>非負</translation>
    </message>
    <message>
        <source>per pixel</source>
        <translation>画素ごと</translation>
    </message>
    <message>
        <source>post-edge end</source>
        <translation>吸収端後の終了</translation>
    </message>
    <message>
        <source>post-edge start</source>
        <translation>吸収端後の開始</translation>
    </message>
    <message>
        <source>pre-edge end</source>
        <translation>吸収端前の終了</translation>
    </message>
    <message>
        <source>pre-edge start</source>
        <translation>吸収端前の開始</translation>
    </message>
    <message>
        <source>sum to one</source>
        <translation>合計1</translation>
    </message>
    <message>
        <source>The reference %1 has the name of another map; rename its file</source>
        <translation>参照 %1 は他のマップと同じ名前です。ファイル名を変えてください</translation>
    </message>
    <message>
        <source>Cannot write the maps: %1</source>
        <translation>マップを書き出せません: %1</translation>
    </message>
    <message>
        <source>Enter the %1 (or press Defaults)</source>
        <translation>%1を入力してください (または既定値を押してください)</translation>
    </message>
    <message>
        <source>The window's images changed; run again</source>
        <translation>ウィンドウの画像が変わりました。もう一度実行してください</translation>
    </message>
    <message>
        <source>The stack does not fit in memory for a run: %1</source>
        <translation>スタックが実行に必要なメモリに収まりません: %1</translation>
    </message>
    <message>
        <source>E0 %1 eV</source>
        <translation>E0 %1 eV</translation>
    </message>
    <message>
        <source>per pixel, steepest slope</source>
        <translation>画素ごと、最大傾き</translation>
    </message>
    <message>
        <source>  Max R</source>
        <translation>  最大 R</translation>
    </message>
    <message>
        <source>Pixels whose R-factor is above this are left out of the maps; empty: no limit</source>
        <translation>R 因子がこれより大きいピクセルはマップから除きます。空欄: 上限なし</translation>
    </message>
    <message>
        <source>Find the energy shift (dE, within ±5 eV) of each reference that fits the kept pixels (or the drawn region) best, set it in the reference rows and run</source>
        <translation>残るピクセル (または描いた領域) に最もよく合う各参照のエネルギーシフト (dE、±5 eV 以内) を求め、参照の行に設定して実行します</translation>
    </message>
    <message>
        <source>Fit Shifts</source>
        <translation>シフトを求める</translation>
    </message>
    <message>
        <source>The R-factor limit "%1" is no number above 0 (leave it empty for none)</source>
        <translation>R 因子の上限「%1」は 0 より大きい数ではありません (上限なしなら空欄に)</translation>
    </message>
    <message>
        <source>Fitting the references' shifts within ±%1 eV…</source>
        <translation>参照のシフトを ±%1 eV 以内で求めています…</translation>
    </message>
    <message>
        <source>Fitted shifts: %1. Fitting the maps with them…</source>
        <translation>求めたシフト: %1。これでマップを求めています…</translation>
    </message>
    <message>
        <source>%1 (mean of %2 pixels) added as a reference</source>
        <translation>%1 (%2 ピクセルの平均) を参照として追加しました</translation>
    </message>
    <message>
        <source>%1 has no pixel valid at every energy in use</source>
        <translation>%1 には使うすべてのエネルギーで有効なピクセルがありません</translation>
    </message>
    <message>
        <source>Add the mean mu t of the drawn region as a reference row (Ctrl + right click on an image: a region or a pixel)</source>
        <translation>描いた領域の平均 mu t を参照行として追加します (画像上で Ctrl + 右クリック: 領域またはピクセル)</translation>
    </message>
    <message>
        <source>Draw a region on an image first</source>
        <translation>先に画像に領域を描いてください</translation>
    </message>
    <message>
        <source>No pixel of the stack is valid at every energy</source>
        <translation>スタックのどのピクセルもすべてのエネルギーで有効ではありません</translation>
    </message>
    <message>
        <source>No reference spectrum takes part: load one into a reference row (or use a region as one)</source>
        <translation>参加する参照スペクトルがありません: 参照行に読み込んでください (または領域を参照にしてください)</translation>
    </message>
    <message>
        <source>The region lies outside the image</source>
        <translation>領域が画像の外にあります</translation>
    </message>
    <message>
        <source>Use Pixel (%1, %2) as Reference</source>
        <translation>ピクセル (%1, %2) を参照として使う</translation>
    </message>
    <message>
        <source>Use Region as Reference</source>
        <translation>領域を参照として使う</translation>
    </message>
    <message>
        <source>jump %1</source>
        <translation>ジャンプ %1</translation>
    </message>
    <message>
        <source>mean</source>
        <translation>平均</translation>
    </message>
</context>
<context>
    <name>SpectrumPlot</name>
    <message>
        <source>E0</source>
        <translation>E0</translation>
    </message>
    <message>
        <source>Energy [eV]</source>
        <translation>エネルギー [eV]</translation>
    </message>
    <message>
        <source>fit</source>
        <translation>フィット</translation>
    </message>
    <message>
        <source>fit range</source>
        <translation>フィット範囲</translation>
    </message>
    <message>
        <source>normalised</source>
        <translation>規格化</translation>
    </message>
    <message>
        <source>post-edge</source>
        <translation>吸収端後</translation>
    </message>
    <message>
        <source>pre-edge</source>
        <translation>吸収端前</translation>
    </message>
    <message>
        <source>μt</source>
        <translation>μt</translation>
    </message>
</context>
<context>
    <name>Explore</name>
    <message>
        <source>The analysis was cancelled.</source>
        <translation>解析は取り消されました。</translation>
    </message>
    <message>
        <source>No pixel of the stack is valid at every energy.</source>
        <translation>すべてのエネルギーで有効なスタックのピクセルがありません。</translation>
    </message>
    <message>
        <source>The stack&apos;s energies do not increase.</source>
        <translation>スタックのエネルギーが増加していません。</translation>
    </message>
    <message>
        <source>The analysed range %1 … %2 eV holds %3 of the stack&apos;s energies; it needs at least %4.</source>
        <translation>解析範囲 %1 … %2 eV にはスタックのエネルギーが %3 個あります。少なくとも %4 個必要です。</translation>
    </message>
    <message>
        <source>The pre-edge range %1 … %2 eV holds %3 of the stack&apos;s energies; it needs at least %4.</source>
        <translation>プレエッジ範囲 %1 … %2 eV にはスタックのエネルギーが %3 個あります。少なくとも %4 個必要です。</translation>
    </message>
    <message>
        <source>The post-edge range %1 … %2 eV holds %3 of the stack&apos;s energies; it needs at least %4.</source>
        <translation>ポストエッジ範囲 %1 … %2 eV にはスタックのエネルギーが %3 個あります。少なくとも %4 個必要です。</translation>
    </message>
    <message>
        <source>The edge energy E0 is not a number.</source>
        <translation>吸収端エネルギー E0 が数値ではありません。</translation>
    </message>
    <message>
        <source>The mask factor k must be zero or more.</source>
        <translation>マスク係数 k は 0 以上でなければなりません。</translation>
    </message>
    <message>
        <source>The edge lines cannot be fitted over these energies.</source>
        <translation>これらのエネルギーでは吸収端の直線をフィットできません。</translation>
    </message>
    <message>
        <source>The mask does not have the stack&apos;s size.</source>
        <translation>マスクの大きさがスタックと一致しません。</translation>
    </message>
    <message>
        <source>%1 components were asked for; the %2 energies analysed give at most %2.</source>
        <translation>%1 個の成分が指定されましたが、解析する %2 個のエネルギーからは最大 %2 個です。</translation>
    </message>
    <message>
        <source>Fewer than two pixels can be analysed: they need valid values at every energy used.</source>
        <translation>解析できるピクセルが 2 個未満です。使用するすべてのエネルギーで有効な値が必要です。</translation>
    </message>
    <message>
        <source>Fewer than two pixels can be analysed: they need valid values at every energy used and an edge that rises.</source>
        <translation>解析できるピクセルが 2 個未満です。使用するすべてのエネルギーで有効な値と、立ち上がる吸収端が必要です。</translation>
    </message>
    <message>
        <source>The eigenvalues of the covariance could not be found.</source>
        <translation>共分散行列の固有値を求められませんでした。</translation>
    </message>
    <message>
        <source>k-means needs at least one cluster, start and iteration, and 1 to %1 coordinates.</source>
        <translation>k-means には少なくとも 1 つのクラスター、開始、反復と、1 〜 %1 個の座標が必要です。</translation>
    </message>
    <message>
        <source>%1 clusters were asked for, but only %2 pixels can be analysed.</source>
        <translation>%1 個のクラスターが指定されましたが、解析できるピクセルは %2 個だけです。</translation>
    </message>
    <message>
        <source>The clusters need 1 to %1 PCA scores, not %2.</source>
        <translation>クラスターには 1 〜 %1 個の PCA スコアが必要です（%2 ではありません）。</translation>
    </message>
    <message>
        <source>The PCA scores do not have the stack&apos;s size.</source>
        <translation>PCA スコアの大きさがスタックと一致しません。</translation>
    </message>
    <message>
        <source>Unmixing takes 1 to %1 components, not %2.</source>
        <translation>分離できる成分は 1 〜 %1 個です（%2 ではありません）。</translation>
    </message>
    <message>
        <source>Unmixing needs a tolerance of zero or more and at least one iteration.</source>
        <translation>分離には 0 以上の許容値と少なくとも 1 回の反復が必要です。</translation>
    </message>
    <message>
        <source>A start spectrum does not have the %1 energies analysed.</source>
        <translation>開始スペクトルに解析する %1 個のエネルギーがありません。</translation>
    </message>
    <message>
        <source>The component spectra became linearly dependent; try fewer components.</source>
        <translation>成分スペクトルが一次従属になりました。成分を減らしてください。</translation>
    </message>
    <message>
        <source>The target test needs 1 to %1 components of a PCA over the same energies.</source>
        <translation>ターゲットテストには同じエネルギーでの PCA の成分が 1 〜 %1 個必要です。</translation>
    </message>
    <message>
        <source>The spectrum is not valid at every energy used or has no edge.</source>
        <translation>スペクトルが使用するすべてのエネルギーで有効でないか、吸収端がありません。</translation>
    </message>
</context>
<context>
    <name>XanesMaps</name>
    <message>
        <source>Cannot read the reference spectrum %1.</source>
        <translation>参照スペクトル %1 を読み込めません。</translation>
    </message>
    <message>
        <source>The reference spectrum %1 holds fewer than 4 points.</source>
        <translation>参照スペクトル %1 の点が 4 点未満です。</translation>
    </message>
    <message>
        <source>The stack needs at least two energies.</source>
        <translation>スタックには少なくとも 2 つのエネルギーが必要です。</translation>
    </message>
    <message>
        <source>The stack&apos;s energies do not increase.</source>
        <translation>スタックのエネルギーが増加順になっていません。</translation>
    </message>
    <message>
        <source>No reference spectrum is given.</source>
        <translation>参照スペクトルが指定されていません。</translation>
    </message>
    <message>
        <source>At most %1 references can be fitted together.</source>
        <translation>同時にフィットできる参照は最大 %1 個です。</translation>
    </message>
    <message>
        <source>The mask factor k must be zero or more.</source>
        <translation>マスク係数 k は 0 以上にしてください。</translation>
    </message>
    <message>
        <source>The edge energy E0 is not a number.</source>
        <translation>吸収端エネルギー E0 が数値ではありません。</translation>
    </message>
    <message>
        <source>The pre-edge range %1 … %2 eV holds %3 of the stack&apos;s energies; it needs at least %4.</source>
        <translation>プレエッジ範囲 %1 … %2 eV に含まれるスタックのエネルギーは %3 個です。少なくとも %4 個必要です。</translation>
    </message>
    <message>
        <source>The post-edge range %1 … %2 eV holds %3 of the stack&apos;s energies; it needs at least %4.</source>
        <translation>ポストエッジ範囲 %1 … %2 eV に含まれるスタックのエネルギーは %3 個です。少なくとも %4 個必要です。</translation>
    </message>
    <message>
        <source>The fit range %1 … %2 eV holds %3 of the stack&apos;s energies; it needs at least %4.</source>
        <translation>フィット範囲 %1 … %2 eV に含まれるスタックのエネルギーは %3 個です。少なくとも %4 個必要です。</translation>
    </message>
    <message>
        <source>The edge lines cannot be fitted over these energies.</source>
        <translation>これらのエネルギーではエッジ線をフィットできません。</translation>
    </message>
    <message>
        <source>The reference %1 holds no spectrum.</source>
        <translation>参照 %1 にスペクトルがありません。</translation>
    </message>
    <message>
        <source>The reference %1 covers %2 … %3 eV after its shift; the analysis uses %4 … %5 eV.</source>
        <translation>参照 %1 はシフト後 %2 … %3 eV の範囲しかありませんが、解析には %4 … %5 eV が必要です。</translation>
    </message>
    <message>
        <source>The reference %1 shows no edge in these ranges (edge jump %2).</source>
        <translation>参照 %1 にはこれらの範囲で吸収端がありません (エッジジャンプ %2)。</translation>
    </message>
    <message>
        <source>In the fit range %1 … %2 eV the references are (nearly) combinations of one another, so their fractions cannot be told apart.</source>
        <translation>フィット範囲 %1 … %2 eV では参照どうしが (ほぼ) 互いの線形結合になっているため、割合を区別できません。</translation>
    </message>
    <message>
        <source>The analysis is not prepared.</source>
        <translation>解析の準備ができていません。</translation>
    </message>
    <message>
        <source>The stack&apos;s energies differ from those the analysis was prepared for.</source>
        <translation>スタックのエネルギーが解析を準備したときのものと異なります。</translation>
    </message>
    <message>
        <source>The rows %1 … %2 lie outside the stack&apos;s %3 rows.</source>
        <translation>行 %1 … %2 はスタックの %3 行の範囲外です。</translation>
    </message>
    <message>
        <source>The analysis was cancelled.</source>
        <translation>解析は中止されました。</translation>
    </message>
    <message>
        <source>The R-factor limit must be above zero.</source>
        <translation>R 因子の上限は 0 より大きくなければなりません。</translation>
    </message>
    <message>
        <source>The energies of the reference %1 are in keV, converted to eV.</source>
        <translation>参照 %1 のエネルギーは keV なので eV に換算しました。</translation>
    </message>
    <message>
        <source>The reference %1 has a point every %2 eV across the edge, the stack every %3 eV: its edge is interpolated between far points.</source>
        <translation>参照 %1 の点はエッジ付近で %2 eV ごと、スタックは %3 eV ごとです。参照のエッジは離れた点の間で補間されます。</translation>
    </message>
    <message>
        <source>The shift range must be above zero.</source>
        <translation>シフトの範囲は 0 より大きくなければなりません。</translation>
    </message>
    <message>
        <source>The region lies outside the stack.</source>
        <translation>領域がスタックの外にあります。</translation>
    </message>
    <message>
        <source>No pixel is kept by the analysis, so no shift can be fitted.</source>
        <translation>解析で残るピクセルがないため、シフトを求められません。</translation>
    </message>
</context>
<context>
    <name>StackDialog</name>
    <message>
        <source>The command that analyses the whole stack band by band: add the analysis options and the output folder</source>
        <translation>スタック全体をバンドごとに解析するコマンド: 解析のオプションと出力フォルダーを加えてください</translation>
    </message>
    <message>
        <source>Load Binned</source>
        <translation>ビニングして読み込み</translation>
    </message>
    <message>
        <source>Copy Command Line</source>
        <translation>コマンドラインをコピー</translation>
    </message>
    <message>
        <source>the stack needs %1 of memory and %2 are available: load it binned %3 × %3, or analyse it with tavrix-map, which reads it band by band</source>
        <translation>スタックには %1 のメモリが必要ですが、使えるのは %2 です: %3 × %3 にビニングして読み込むか、バンドごとに読む tavrix-map で解析してください</translation>
    </message>
    <message>
        <source>the stack needs %1 of memory and %2 are available, too much even binned 4 × 4: analyse it with tavrix-map, which reads it band by band</source>
        <translation>スタックには %1 のメモリが必要ですが、使えるのは %2 で、4 × 4 にビニングしても足りません: バンドごとに読む tavrix-map で解析してください</translation>
    </message>
    <message>
        <source>Load Binned %1 × %1</source>
        <translation>%1 × %1 にビニングして読み込み</translation>
    </message>
    <message>
        <source>Copied the command line: %1</source>
        <translation>コマンドラインをコピーしました: %1</translation>
    </message>
    <message>
        <source>Slice:</source>
        <translation>スライス:</translation>
    </message>
    <message>
        <source>the z slice of a volume stack to open as a stack of images</source>
        <translation>ボリュームスタックから画像のスタックとして開く z スライス</translation>
    </message>
    <message>
        <source>Pixel size [µm]:</source>
        <translation>ピクセルサイズ [µm]:</translation>
    </message>
    <message>
        <source>The detector&apos;s pixel before binning, for the scale bar; empty: the HDF5 file&apos;s, where it holds one</source>
        <translation>ビニング前の検出器のピクセル (スケールバー用)。空欄: HDF5 ファイルにあればその値</translation>
    </message>
    <message>
        <source>from the file</source>
        <translation>ファイルから</translation>
    </message>
    <message>
        <source>Pixel size &quot;%1&quot; is not a positive number of µm</source>
        <translation>ピクセルサイズ「%1」は正の数 (µm) ではありません</translation>
    </message>
    <message>
        <source>Loaded the stack %1: %2 images of %3 × %4 pixels</source>
        <translation>スタック %1 を読み込みました: %3 × %4 ピクセルの画像 %2 枚</translation>
    </message>
    <message>
        <source>No energy list found beside the stack (%1): choose it.</source>
        <translation>スタックの横にエネルギーリストが見つかりません (%1): 選んでください。</translation>
    </message>
    <message>
        <source>The values look like detector counts, not μt: I0 is set to %1 from the brightest pixels. Give a flat instead, or clear I0 to read them as they are.</source>
        <translation>値は μt ではなく検出器のカウントのようです: 最も明るいピクセルから I0 を %1 にしました。代わりにフラットを指定するか、I0 を消すとそのまま読みます。</translation>
    </message>
    <message>
        <source>Stack:</source>
        <translation>スタック:</translation>
    </message>
    <message>
        <source>Files...</source>
        <translation>ファイル...</translation>
    </message>
    <message>
        <source>Folder...</source>
        <translation>フォルダ...</translation>
    </message>
    <message>
        <source>Energy list:</source>
        <translation>エネルギーリスト:</translation>
    </message>
    <message>
        <source>Select...</source>
        <translation>選択...</translation>
    </message>
    <message>
        <source>Flat:</source>
        <translation>フラット:</translation>
    </message>
    <message>
        <source>Dark:</source>
        <translation>ダーク:</translation>
    </message>
    <message>
        <source>Flat index:</source>
        <translation>フラット番号:</translation>
    </message>
    <message>
        <source>HDF5 datasets (empty: found by the file&apos;s layout)</source>
        <translation>HDF5 データセット (空欄: ファイルの構成から自動検出)</translation>
    </message>
    <message>
        <source>Data:</source>
        <translation>データ:</translation>
    </message>
    <message>
        <source>Energies:</source>
        <translation>エネルギー:</translation>
    </message>
    <message>
        <source>I0 (without flat):</source>
        <translation>I0 (フラットなし):</translation>
    </message>
    <message>
        <source>none</source>
        <translation>なし</translation>
    </message>
    <message>
        <source>Binning:</source>
        <translation>ビニング:</translation>
    </message>
    <message>
        <source>Load</source>
        <translation>読込</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>閉じる</translation>
    </message>
    <message>
        <source>Load Stack</source>
        <translation>スタック読込</translation>
    </message>
    <message>
        <source>multi-page TIFF, HDF5 file, folder, list of image files, or several image files (separated by ;)</source>
        <translation>マルチページ TIFF、HDF5 ファイル、フォルダ、画像ファイルのリスト、または複数の画像ファイル (; で区切る)</translation>
    </message>
    <message>
        <source>empty: the .txt beside a TIFF, or the energies of the HDF5 file</source>
        <translation>空欄: TIFF と同名の .txt、または HDF5 ファイルのエネルギー</translation>
    </message>
    <message>
        <source>image file; empty: none, or the flat of the HDF5 file</source>
        <translation>画像ファイル; 空欄: なし、または HDF5 ファイルのフラット</translation>
    </message>
    <message>
        <source>image file; empty: none, or the dark of the HDF5 file</source>
        <translation>画像ファイル; 空欄: なし、または HDF5 ファイルのダーク</translation>
    </message>
    <message>
        <source>optional: for each flat, the image index it belongs to</source>
        <translation>省略可: 各フラットが属する画像の番号</translation>
    </message>
    <message>
        <source>Energy list</source>
        <translation>エネルギーリスト</translation>
    </message>
    <message>
        <source>Flat image</source>
        <translation>フラット画像</translation>
    </message>
    <message>
        <source>Dark image</source>
        <translation>ダーク画像</translation>
    </message>
    <message>
        <source>Flat index list</source>
        <translation>フラット番号リスト</translation>
    </message>
    <message>
        <source>Choose the stack: a multi-page TIFF, an HDF5 file, a folder, a list of image files or several image files</source>
        <translation>スタックを選んでください: マルチページ TIFF、HDF5 ファイル、フォルダ、画像ファイルのリスト、または複数の画像ファイル</translation>
    </message>
    <message>
        <source>I0 &quot;%1&quot; is not a positive number</source>
        <translation>I0「%1」は正の数ではありません</translation>
    </message>
    <message>
        <source>Loading %1</source>
        <translation>%1 を読込中</translation>
    </message>
    <message>
        <source>Not enough memory for the stack; try binning</source>
        <translation>スタックに必要なメモリが足りません。ビニングを試してください</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>中止しています...</translation>
    </message>
    <message>
        <source>Loading %1 was cancelled</source>
        <translation>%1 の読込を中止しました</translation>
    </message>
    <message>
        <source>Cannot load %1: %2</source>
        <translation>%1 を読み込めません: %2</translation>
    </message>
    <message>
        <source>Stack files</source>
        <translation>スタックのファイル</translation>
    </message>
    <message>
        <source>Stack folder</source>
        <translation>スタックのフォルダ</translation>
    </message>
</context>
<context>
    <name>AlignPanel</name>
    <message>
        <source>Applying the shifts</source>
        <translation>シフトの適用</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>中止しました</translation>
    </message>
    <message>
        <source>The shifted stack does not fit in memory: %1</source>
        <translation>シフトしたスタックがメモリに入りません: %1</translation>
    </message>
    <message>
        <source>Alignment</source>
        <translation>位置合わせ</translation>
    </message>
    <message>
        <source>Reference image</source>
        <translation>基準画像</translation>
    </message>
    <message>
        <source>most contrast</source>
        <translation>最大コントラスト</translation>
    </message>
    <message>
        <source>Chained (each image to its neighbour)</source>
        <translation>連鎖 (各画像を隣の画像に)</translation>
    </message>
    <message>
        <source>Align</source>
        <translation>位置合わせ実行</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Apply to Stack</source>
        <translation>スタックに適用</translation>
    </message>
    <message>
        <source>Save CSV...</source>
        <translation>CSV 保存...</translation>
    </message>
    <message>
        <source>Load CSV...</source>
        <translation>CSV 読込...</translation>
    </message>
    <message>
        <source>dx</source>
        <translation>dx</translation>
    </message>
    <message>
        <source>dy</source>
        <translation>dy</translation>
    </message>
    <message>
        <source>marked</source>
        <translation>要確認</translation>
    </message>
    <message>
        <source>Energy [eV]</source>
        <translation>エネルギー [eV]</translation>
    </message>
    <message>
        <source>Shift [pixel]</source>
        <translation>シフト [ピクセル]</translation>
    </message>
    <message>
        <source>Image</source>
        <translation>画像</translation>
    </message>
    <message>
        <source>Mark</source>
        <translation>印</translation>
    </message>
    <message>
        <source>Region: the whole image</source>
        <translation>領域: 画像全体</translation>
    </message>
    <message>
        <source>Region: (%1, %2) %3 × %4 on image %5</source>
        <translation>領域: 画像 %5 上の (%1, %2) %3 × %4</translation>
    </message>
    <message>
        <source>Aligning %1 images...</source>
        <translation>%1 枚の画像を位置合わせ中...</translation>
    </message>
    <message>
        <source>The shifts do not fit the rows: %1</source>
        <translation>シフトが行と合いません: %1</translation>
    </message>
    <message>
        <source>Shift the %1 images of the stack by the shifts in the table? Pixels that move in from outside become invalid.</source>
        <translation>スタックの %1 枚の画像を表のシフトで移動しますか? 外側から入るピクセルは無効になります。</translation>
    </message>
    <message>
        <source>Shifting %1 images...</source>
        <translation>%1 枚の画像をシフト中...</translation>
    </message>
    <message>
        <source>Aligned to image %1 in the region (%2, %3) %4 × %5. Without structure: %6; far from their neighbours: %7.</source>
        <translation>画像 %1 に領域 (%2, %3) %4 × %5 で位置合わせしました。構造なし: %6、隣から大きく外れたもの: %7。</translation>
    </message>
    <message>
        <source>The stack is shifted. Aligning it again should now find shifts near 0.</source>
        <translation>スタックをシフトしました。もう一度位置合わせすると、シフトはほぼ 0 になるはずです。</translation>
    </message>
    <message>
        <source>reference</source>
        <translation>基準</translation>
    </message>
    <message>
        <source>no structure</source>
        <translation>構造なし</translation>
    </message>
    <message>
        <source>outlier</source>
        <translation>外れ値</translation>
    </message>
    <message>
        <source>edited</source>
        <translation>手入力</translation>
    </message>
    <message>
        <source>Image %1: "%2" is not a shift in pixels.</source>
        <translation>画像 %1: "%2" はピクセル単位のシフトではありません。</translation>
    </message>
    <message>
        <source>Image %1 shifted by hand to (%2, %3).</source>
        <translation>画像 %1 のシフトを手で (%2, %3) にしました。</translation>
    </message>
    <message>
        <source>Save Shifts</source>
        <translation>シフトの保存</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>CSV ファイル (*.csv)</translation>
    </message>
    <message>
        <source>Shifts saved to %1.</source>
        <translation>シフトを %1 に保存しました。</translation>
    </message>
    <message>
        <source>Load Shifts</source>
        <translation>シフトの読込</translation>
    </message>
    <message>
        <source>Shifts loaded from %1; "Apply to Stack" shifts the images.</source>
        <translation>シフトを %1 から読み込みました。「スタックに適用」で画像をシフトします。</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>状態</translation>
    </message>
    <message>
        <source>none</source>
        <translation>なし</translation>
    </message>
    <message>
        <source>bridged through neighbours</source>
        <translation>隣の画像を介して一致</translation>
    </message>
    <message>
        <source>bridged</source>
        <translation>隣経由</translation>
    </message>
    <message>
        <source>no structure: left unshifted</source>
        <translation>構造なし: 移動しません</translation>
    </message>
    <message>
        <source>matched to the reference</source>
        <translation>参照画像と一致</translation>
    </message>
    <message>
        <source>matched</source>
        <translation>一致</translation>
    </message>
    <message>
        <source>Matched through their neighbours: %1.</source>
        <translation>隣の画像を介して一致: %1。</translation>
    </message>
</context>
<context>
    <name>LibraryHint</name>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>no permission to read the file</source>
        <translation>ファイルを読む権限がありません</translation>
    </message>
    <message>
        <source>the file ends early: is the copy complete?</source>
        <translation>ファイルが途中で終わっています: コピーは完全ですか?</translation>
    </message>
    <message>
        <source>the file is compressed in a way that cannot be read here</source>
        <translation>ファイルはここでは読めない方式で圧縮されています</translation>
    </message>
    <message>
        <source>the file is damaged</source>
        <translation>ファイルが壊れています</translation>
    </message>
    <message>
        <source>the file is not of the kind its name says, or its beginning is damaged</source>
        <translation>ファイルは名前が示す種類ではないか、先頭が壊れています</translation>
    </message>
    <message>
        <source>the file is not there</source>
        <translation>ファイルがありません</translation>
    </message>
</context>
<context>
    <name>xanes::Maps</name>
    <message>
        <source>PC</source>
        <translation>PC</translation>
    </message>
    <message>
        <source>score of a principal component (a page each)</source>
        <translation>主成分のスコア（成分ごとに 1 ページ）</translation>
    </message>
    <message>
        <source>eigenvalues</source>
        <translation>固有値</translation>
    </message>
    <message>
        <source>eigenvalues of the principal components and the fraction each explains</source>
        <translation>主成分の固有値とそれぞれが説明する割合</translation>
    </message>
    <message>
        <source>components</source>
        <translation>成分</translation>
    </message>
    <message>
        <source>eigen-spectra of the principal components</source>
        <translation>主成分の固有スペクトル</translation>
    </message>
    <message>
        <source>cluster</source>
        <translation>クラスター</translation>
    </message>
    <message>
        <source>k-means cluster of the pixel, 1 to N</source>
        <translation>ピクセルの k-means クラスター（1 〜 N）</translation>
    </message>
    <message>
        <source>cluster spectra</source>
        <translation>クラスタースペクトル</translation>
    </message>
    <message>
        <source>mean spectrum of each cluster</source>
        <translation>各クラスターの平均スペクトル</translation>
    </message>
    <message>
        <source>abundance</source>
        <translation>存在量</translation>
    </message>
    <message>
        <source>abundance of a non-negative component (a page each)</source>
        <translation>非負成分の存在量（成分ごとに 1 ページ）</translation>
    </message>
    <message>
        <source>unmixed spectra</source>
        <translation>分離スペクトル</translation>
    </message>
    <message>
        <source>spectra of the non-negative components</source>
        <translation>非負成分のスペクトル</translation>
    </message>
    <message>
        <source>unmixing rms</source>
        <translation>分離 rms</translation>
    </message>
    <message>
        <source>root mean square residual of the unmixing</source>
        <translation>分離の二乗平均平方根残差</translation>
    </message>
    <message>
        <source>target test</source>
        <translation>ターゲットテスト</translation>
    </message>
    <message>
        <source>how well the principal components give each reference</source>
        <translation>主成分が各参照スペクトルをどれだけ再現するか</translation>
    </message>
    <message>
        <source>sum</source>
        <translation>合計</translation>
    </message>
    <message>
        <source>sum of the fractions</source>
        <translation>割合の合計</translation>
    </message>
    <message>
        <source>R</source>
        <translation>R</translation>
    </message>
    <message>
        <source>R factor of the fit (squared residual over squared normalised spectrum)</source>
        <translation>フィットの R 因子 (残差の二乗和と規格化スペクトルの二乗和の比)</translation>
    </message>
    <message>
        <source>jump</source>
        <translation>エッジジャンプ</translation>
    </message>
    <message>
        <source>edge jump in mu t</source>
        <translation>μt でのエッジジャンプ</translation>
    </message>
    <message>
        <source>E0</source>
        <translation>E0</translation>
    </message>
    <message>
        <source>edge energy E0</source>
        <translation>吸収端エネルギー E0</translation>
    </message>
    <message>
        <source>white line</source>
        <translation>ホワイトライン</translation>
    </message>
    <message>
        <source>white-line height of the normalised spectrum</source>
        <translation>規格化スペクトルのホワイトラインの高さ</translation>
    </message>
    <message>
        <source>white-line energy</source>
        <translation>ホワイトラインのエネルギー</translation>
    </message>
    <message>
        <source>energy of the white line</source>
        <translation>ホワイトラインのエネルギー</translation>
    </message>
    <message>
        <source>noise</source>
        <translation>ノイズ</translation>
    </message>
    <message>
        <source>pre-edge noise in mu t</source>
        <translation>μt での吸収端前のノイズ</translation>
    </message>
    <message>
        <source>rms</source>
        <translation>rms</translation>
    </message>
    <message>
        <source>root mean square residual of the fit</source>
        <translation>フィット残差の二乗平均平方根</translation>
    </message>
    <message>
        <source>fraction of %1</source>
        <translation>%1 の割合</translation>
    </message>
    <message>
        <source>non-negative</source>
        <translation>非負</translation>
    </message>
    <message>
        <source>every fraction at least 0</source>
        <translation>すべての割合が 0 以上</translation>
    </message>
    <message>
        <source>sum to one</source>
        <translation>合計1</translation>
    </message>
    <message>
        <source>the fractions add up to 1</source>
        <translation>割合の合計が 1</translation>
    </message>
    <message>
        <source>both</source>
        <translation>両方</translation>
    </message>
    <message>
        <source>every fraction at least 0, adding up to 1</source>
        <translation>すべての割合が 0 以上で合計が 1</translation>
    </message>
    <message>
        <source>free</source>
        <translation>拘束なし</translation>
    </message>
    <message>
        <source>no constraint on the fractions</source>
        <translation>割合に拘束なし</translation>
    </message>
    <message>
        <source>mask</source>
        <translation>マスク</translation>
    </message>
    <message>
        <source>why the pixel is left out: 0 kept, 1 not finite, 2 no jump, 3 jump below k x noise, 4 R factor above the limit</source>
        <translation>ピクセルを除いた理由: 0 残す、1 有限でない、2 ジャンプなし、3 ジャンプが k × ノイズ未満、4 R 因子が上限超え</translation>
    </message>
</context>
<context>
    <name>Analysis</name>
    <message>
        <source>The maps of the exploration do not fit in memory: %1</source>
        <translation>探索のマップがメモリに収まりません: %1</translation>
    </message>
    <message>
        <source>The target test names %1, which is no reference of the analysis</source>
        <translation>ターゲットテストが %1 を指定していますが、解析の参照ではありません</translation>
    </message>
    <message>
        <source>Load a reference spectrum first: the defaults come from its edge</source>
        <translation>まず参照スペクトルを読み込んでください: 既定値はその吸収端から決まります</translation>
    </message>
    <message>
        <source>%1 energies for %2 images.</source>
        <translation>%2 枚の画像に対してエネルギーが %1 個です。</translation>
    </message>
    <message>
        <source>The energies must be positive and increase from image to image.</source>
        <translation>エネルギーは正で、画像ごとに増加しなければなりません。</translation>
    </message>
    <message>
        <source>The maps do not fit in memory: %1</source>
        <translation>マップがメモリに収まりません: %1</translation>
    </message>
    <message>
        <source>The shifted stack does not fit in memory: %1</source>
        <translation>シフトしたスタックがメモリに収まりません: %1</translation>
    </message>
    <message>
        <source>The shifts are applied already.</source>
        <translation>シフトは既に適用されています。</translation>
    </message>
    <message>
        <source>There are no shifts to apply.</source>
        <translation>適用するシフトがありません。</translation>
    </message>
    <message>
        <source>There is no stack to align.</source>
        <translation>位置合わせするスタックがありません。</translation>
    </message>
    <message>
        <source>There is no stack to fit.</source>
        <translation>フィットするスタックがありません。</translation>
    </message>
    <message>
        <source>There is no stack to give energies to.</source>
        <translation>エネルギーを与えるスタックがありません。</translation>
    </message>
    <message>
        <source>No reference spectrum takes part: add one first.</source>
        <translation>参照スペクトルがありません: まず追加してください。</translation>
    </message>
    <message>
        <source>The rows start at %1, beyond the stack's %2 rows.</source>
        <translation>行 %1 から始まりますが、スタックは %2 行しかありません。</translation>
    </message>
    <message>
        <source>There is a reference named &quot;%1&quot; already.</source>
        <translation>「%1」という名前の参照は既にあります。</translation>
    </message>
    <message>
        <source>There is no stack: the settings follow its energies.</source>
        <translation>スタックがありません: 設定はそのエネルギーに従います。</translation>
    </message>
    <message>
        <source>The reference name &quot;%1&quot; is taken by a map; choose another.</source>
        <translation>参照名「%1」はマップの名前として使われています。別の名前を選んでください。</translation>
    </message>
</context>
<context>
    <name>AnalysisFile</name>
    <message>
        <source>a target test of no reference of the analysis</source>
        <translation>解析のどの参照でもないもののターゲットテストです</translation>
    </message>
    <message>
        <source>energies outside the stack</source>
        <translation>スタックの範囲外のエネルギーです</translation>
    </message>
    <message>
        <source>its results do not match its settings</source>
        <translation>結果が設定と一致しません</translation>
    </message>
    <message>
        <source>its shape does not match the exploration</source>
        <translation>形状が探索と一致しません</translation>
    </message>
    <message>
        <source>more components than the PCA holds</source>
        <translation>PCA が持つより多くの成分です</translation>
    </message>
    <message>
        <source>%1 holds no volume analysis.</source>
        <translation>%1 にはボリュームの解析がありません。</translation>
    </message>
    <message>
        <source>%1 holds the analysis of a volume stack (%2 slices), which is never held whole: run it with tavrix-map --analysis, slice by slice.</source>
        <translation>%1 はボリュームスタック (スライス %2 枚) の解析で、全体を一度に保持することはありません: tavrix-map --analysis でスライスごとに実行してください。</translation>
    </message>
    <message>
        <source>%1 cannot be read (truncated or damaged): %2</source>
        <translation>%1 を読み込めません (途中で切れているか壊れています): %2</translation>
    </message>
    <message>
        <source>%1 dimensions where %2 belong</source>
        <translation>%2 次元のはずが %1 次元です</translation>
    </message>
    <message>
        <source>%1 is no file.</source>
        <translation>%1 はファイルではありません。</translation>
    </message>
    <message>
        <source>%1 is not an analysis: it holds no /entry.</source>
        <translation>%1 は解析ファイルではありません: /entry がありません。</translation>
    </message>
    <message>
        <source>%1 is not an analysis: it is no HDF5 file.</source>
        <translation>%1 は解析ファイルではありません: HDF5 ファイルではありません。</translation>
    </message>
    <message>
        <source>%1 is not an analysis: its /entry has no tavrix_format.</source>
        <translation>%1 は解析ファイルではありません: /entry に tavrix_format がありません。</translation>
    </message>
    <message>
        <source>%1 is refused: %2 (%3)</source>
        <translation>%1 は受け付けられません: %2 (%3)</translation>
    </message>
    <message>
        <source>%1 is refused: maps without their stack.</source>
        <translation>%1 は受け付けられません: スタックのないマップです。</translation>
    </message>
    <message>
        <source>%1 values where %2 belong</source>
        <translation>%2 個のはずが %1 個の値です</translation>
    </message>
    <message>
        <source>%1 was saved by a newer version (format %2; this one reads format %3 and older).</source>
        <translation>%1 は新しいバージョンで保存されています (形式 %2。このバージョンが読めるのは形式 %3 以前です)。</translation>
    </message>
    <message>
        <source>Cannot save the analysis %1: %2</source>
        <translation>解析 %1 を保存できません: %2</translation>
    </message>
    <message>
        <source>Cannot write in %1: %2</source>
        <translation>%1 に書き込めません: %2</translation>
    </message>
    <message>
        <source>Opening %1 was cancelled.</source>
        <translation>%1 を開く処理は取り消されました。</translation>
    </message>
    <message>
        <source>The maps do not fit in memory: %1</source>
        <translation>マップがメモリに収まりません: %1</translation>
    </message>
    <message>
        <source>The maps were made with other settings or references: they are not saved (run the fit again to keep them).</source>
        <translation>マップは別の設定または参照で作られたため保存しません (残すにはもう一度フィットしてください)。</translation>
    </message>
    <message>
        <source>The reference name &quot;%1&quot; cannot name a group of the file.</source>
        <translation>参照名「%1」はファイルのグループ名に使えません。</translation>
    </message>
    <message>
        <source>The source file %1 of %2 has changed since the analysis was saved.</source>
        <translation>%2 の元ファイル %1 は解析の保存後に変更されています。</translation>
    </message>
    <message>
        <source>The source file %1 of %2 is missing.</source>
        <translation>%2 の元ファイル %1 がありません。</translation>
    </message>
    <message>
        <source>The stack loaded from the source files of %1 is not the one it was saved with.</source>
        <translation>%1 の元ファイルから読み込んだスタックは保存時のものと異なります。</translation>
    </message>
    <message>
        <source>The stack of %1 does not fit in memory: %2</source>
        <translation>%1 のスタックがメモリに収まりません: %2</translation>
    </message>
    <message>
        <source>The stack was not loaded from files: it can only be embedded in the analysis.</source>
        <translation>スタックはファイルから読み込まれていないため、解析に埋め込むことしかできません。</translation>
    </message>
    <message>
        <source>a link where data should be</source>
        <translation>データのあるべき場所がリンクです</translation>
    </message>
    <message>
        <source>a value is not a number</source>
        <translation>値が数値ではありません</translation>
    </message>
    <message>
        <source>a value it does not take</source>
        <translation>受け付けない値です</translation>
    </message>
    <message>
        <source>cannot make %1: %2</source>
        <translation>%1 を作成できません: %2</translation>
    </message>
    <message>
        <source>cannot read %1: %2</source>
        <translation>%1 を読み込めません: %2</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>%1 に書き込めません: %2</translation>
    </message>
    <message>
        <source>energies and mu do not match</source>
        <translation>エネルギーと mu が対応しません</translation>
    </message>
    <message>
        <source>its data lie in other files</source>
        <translation>データが他のファイルにあります</translation>
    </message>
    <message>
        <source>its shape does not match the energies and size</source>
        <translation>形がエネルギーと大きさに合いません</translation>
    </message>
    <message>
        <source>its shape does not match the stack</source>
        <translation>形がスタックに合いません</translation>
    </message>
    <message>
        <source>missing</source>
        <translation>ありません</translation>
    </message>
    <message>
        <source>no format</source>
        <translation>形式がありません</translation>
    </message>
    <message>
        <source>no stack of that size can be</source>
        <translation>その大きさのスタックはありえません</translation>
    </message>
    <message>
        <source>not a dataset: %1</source>
        <translation>データセットではありません: %1</translation>
    </message>
    <message>
        <source>not a group</source>
        <translation>グループではありません</translation>
    </message>
    <message>
        <source>not a text</source>
        <translation>テキストではありません</translation>
    </message>
    <message>
        <source>not of the expected type</source>
        <translation>型が違います</translation>
    </message>
    <message>
        <source>not one shift per image</source>
        <translation>シフトが画像ごとに一つではありません</translation>
    </message>
    <message>
        <source>rows outside the stack</source>
        <translation>行がスタックの外にあります</translation>
    </message>
    <message>
        <source>the energies do not increase</source>
        <translation>エネルギーが増加していません</translation>
    </message>
    <message>
        <source>the list of source files is broken</source>
        <translation>元ファイルの一覧が壊れています</translation>
    </message>
    <message>
        <source>the save was cancelled</source>
        <translation>保存は取り消されました</translation>
    </message>
    <message>
        <source>too large</source>
        <translation>大きすぎます</translation>
    </message>
    <message>
        <source>too many entries</source>
        <translation>項目が多すぎます</translation>
    </message>
</context>
<context>
    <name>BackgroundJob</name>
    <message>
        <source>%1: another job is running</source>
        <translation>%1: 別の処理が実行中です</translation>
    </message>
    <message>
        <source>%1: the results do not fit in memory: %2</source>
        <translation>%1: 結果がメモリに収まりません: %2</translation>
    </message>
    <message>
        <source>out of memory</source>
        <translation>メモリ不足</translation>
    </message>
    <message>
        <source>an unknown error</source>
        <translation>不明なエラー</translation>
    </message>
    <message>
        <source>it failed without a reason</source>
        <translation>理由なく失敗しました</translation>
    </message>
    <message>
        <source>%1 failed: %2</source>
        <translation>%1 に失敗しました: %2</translation>
    </message>
</context>
<context>
    <name>TextFile</name>
    <message>
        <source>it starts as UTF-16 text but is not UTF-16</source>
        <translation>UTF-16 テキストとして始まりますが、UTF-16 ではありません</translation>
    </message>
    <message>
        <source>it is not a regular file</source>
        <translation>通常のファイルではありません</translation>
    </message>
    <message>
        <source>it is larger than %1 bytes</source>
        <translation>%1 バイトより大きいファイルです</translation>
    </message>
    <message>
        <source>it is a folder</source>
        <translation>フォルダです</translation>
    </message>
    <message>
        <source>it holds NUL bytes, so it is no text (UTF-16 needs a byte-order mark)</source>
        <translation>NUL バイトを含むためテキストではありません (UTF-16 にはバイト順マークが必要です)</translation>
    </message>
    <message>
        <source>cannot read %1: %2</source>
        <translation>%1 を読み込めません: %2</translation>
    </message>
</context>
<context>
    <name>EnergyView</name>
    <message>
        <source> /s</source>
        <translation> /秒</translation>
    </message>
    <message>
        <source>%1 / %2: %3 eV</source>
        <translation>%1 / %2: %3 eV</translation>
    </message>
    <message>
        <source>Images per second while playing</source>
        <translation>再生中の毎秒の画像数</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>一時停止</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>再生</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>速度</translation>
    </message>
    <message>
        <source>Stack</source>
        <translation>スタック</translation>
    </message>
    <message>
        <source>Step through the energies one after another, from the first again after the last</source>
        <translation>エネルギーを順に送ります (最後の次は最初から)</translation>
    </message>
    <message>
        <source>The energy whose image is shown</source>
        <translation>表示する画像のエネルギー</translation>
    </message>
</context>
<context>
    <name>ExplorePanel</name>
    <message>
        <source> over %1 … %2 eV</source>
        <translation> (%1 … %2 eV)</translation>
    </message>
    <message>
        <source>#</source>
        <translation>#</translation>
    </message>
    <message>
        <source>%1 abundance maps and the residual added to the data list</source>
        <translation>存在量マップ %1 枚と残差をデータリストに追加しました</translation>
    </message>
    <message>
        <source>%1 clusters on the first %2 scores (inertia %3, %4 iterations); the cluster map added to the data list</source>
        <translation>最初の %2 個のスコアで %1 クラスター (慣性 %3、反復 %4 回)。クラスターマップをデータリストに追加しました</translation>
    </message>
    <message>
        <source>%1 of %2 components are significant (%3 = %4)</source>
        <translation>%2 成分中 %1 成分が有意です (%3 = %4)</translation>
    </message>
    <message>
        <source>-</source>
        <translation>-</translation>
    </message>
    <message>
        <source>1e-06</source>
        <translation>1e-06</translation>
    </message>
    <message>
        <source>Abundances of each pixel add up to one</source>
        <translation>各ピクセルの存在量の和を 1 にします</translation>
    </message>
    <message>
        <source>C%1 (%2 pixels)</source>
        <translation>C%1 (%2 ピクセル)</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>中止</translation>
    </message>
    <message>
        <source>Cancelled: nothing was changed</source>
        <translation>中止しました: 何も変更していません</translation>
    </message>
    <message>
        <source>Centred</source>
        <translation>中心化</translation>
    </message>
    <message>
        <source>Cluster</source>
        <translation>クラスター</translation>
    </message>
    <message>
        <source>Run k-means</source>
        <translation>k-means を実行</translation>
    </message>
    <message>
        <source>Cluster mean spectra</source>
        <translation>クラスター平均スペクトル</translation>
    </message>
    <message>
        <source>Clusters</source>
        <translation>クラスター</translation>
    </message>
    <message>
        <source>Clusters of %1</source>
        <translation>%1 のクラスター化</translation>
    </message>
    <message>
        <source>Component</source>
        <translation>成分</translation>
    </message>
    <message>
        <source>Components kept: their score maps become rows</source>
        <translation>残す成分の数: そのスコアマップが行になります</translation>
    </message>
    <message>
        <source>Components of the spread about the mean spectrum; off: of the spectra themselves</source>
        <translation>平均スペクトルからのばらつきの成分 (オフ: スペクトルそのものの成分)</translation>
    </message>
    <message>
        <source>Eigen-spectra</source>
        <translation>固有スペクトル</translation>
    </message>
    <message>
        <source>Eigenvalue</source>
        <translation>固有値</translation>
    </message>
    <message>
        <source>Energy [eV]</source>
        <translation>エネルギー [eV]</translation>
    </message>
    <message>
        <source>Explained</source>
        <translation>寄与率</translation>
    </message>
    <message>
        <source>Failed: %1</source>
        <translation>失敗しました: %1</translation>
    </message>
    <message>
        <source>First energy analysed (eV); empty: the first of the stack</source>
        <translation>解析する最初のエネルギー (eV)。空欄: スタックの最初</translation>
    </message>
    <message>
        <source>How well the first K principal components reproduce each reference row</source>
        <translation>最初の K 個の主成分が各参照行をどれだけ再現するか</translation>
    </message>
    <message>
        <source>Iterations</source>
        <translation>反復</translation>
    </message>
    <message>
        <source>K</source>
        <translation>K</translation>
    </message>
    <message>
        <source>Last energy analysed (eV); empty: the last of the stack</source>
        <translation>解析する最後のエネルギー (eV)。空欄: スタックの最後</translation>
    </message>
    <message>
        <source>N</source>
        <translation>N</translation>
    </message>
    <message>
        <source>No cluster %1: run the clustering first</source>
        <translation>クラスター %1 はありません: 先にクラスター化を実行してください</translation>
    </message>
    <message>
        <source>No reference row holds a spectrum to test</source>
        <translation>検定するスペクトルを持つ参照行がありません</translation>
    </message>
    <message>
        <source>Non-negative components, started from K clusters</source>
        <translation>K 個のクラスターから始める非負の成分</translation>
    </message>
    <message>
        <source>Normalised</source>
        <translation>規格化</translation>
    </message>
    <message>
        <source>Number of clusters</source>
        <translation>クラスター数</translation>
    </message>
    <message>
        <source>PCA</source>
        <translation>PCA</translation>
    </message>
    <message>
        <source>PCA of %1</source>
        <translation>%1 の PCA</translation>
    </message>
    <message>
        <source>PCA of %1 pixels: %2 significant components; %3 score maps added to the data list</source>
        <translation>%1 ピクセルの PCA: 有意な成分 %2 個。スコアマップ %3 枚をデータリストに追加しました</translation>
    </message>
    <message>
        <source>Pixels</source>
        <translation>ピクセル数</translation>
    </message>
    <message>
        <source>Present</source>
        <translation>存在</translation>
    </message>
    <message>
        <source>Principal Components</source>
        <translation>主成分</translation>
    </message>
    <message>
        <source>Range</source>
        <translation>範囲</translation>
    </message>
    <message>
        <source>Reference</source>
        <translation>参照</translation>
    </message>
    <message>
        <source>Residual</source>
        <translation>残差</translation>
    </message>
    <message>
        <source>Seed</source>
        <translation>シード</translation>
    </message>
    <message>
        <source>Seed of the k-means++ starts: the same seed gives the same clusters</source>
        <translation>k-means++ の初期値のシード: 同じシードは同じクラスターを与えます</translation>
    </message>
    <message>
        <source>Select a cluster in the table first</source>
        <translation>先に表でクラスターを選んでください</translation>
    </message>
    <message>
        <source>Spectra: mu t%1, pixels kept by mask k %2 (pre-edge %3 … %4 eV)</source>
        <translation>スペクトル: mu t%1、マスク k %2 で残るピクセル (プリエッジ %3 … %4 eV)</translation>
    </message>
    <message>
        <source>Spectra: normalised%1 with pre-edge %2 … %3 eV, post-edge %4 … %5 eV, E0 %6 eV; pixels kept by mask k %7</source>
        <translation>スペクトル: 規格化%1 (プリエッジ %2 … %3 eV、ポストエッジ %4 … %5 eV、E0 %6 eV)。マスク k %7 で残るピクセル</translation>
    </message>
    <message>
        <source>Starts</source>
        <translation>初期値</translation>
    </message>
    <message>
        <source>Stop when the squared residual falls by less than this fraction of itself</source>
        <translation>残差の二乗の減少がその値のこの割合未満になったら止めます</translation>
    </message>
    <message>
        <source>Sum to one</source>
        <translation>和を 1 に</translation>
    </message>
    <message>
        <source>Target Test</source>
        <translation>ターゲット検定</translation>
    </message>
    <message>
        <source>Target test of %1</source>
        <translation>%1 のターゲット検定</translation>
    </message>
    <message>
        <source>Target test with the first %1 components: present when the residual is at most %2 of the edge jump</source>
        <translation>最初の %1 成分によるターゲット検定: 残差がエッジジャンプの %2 以下なら存在</translation>
    </message>
    <message>
        <source>The energy range &quot;%1&quot; … &quot;%2&quot; is not two increasing numbers</source>
        <translation>エネルギー範囲 &quot;%1&quot; … &quot;%2&quot; が増加する 2 つの数ではありません</translation>
    </message>
    <message>
        <source>The mean mu t of cluster %1 (%2 pixels) added as a reference</source>
        <translation>クラスター %1 (%2 ピクセル) の平均 mu t を参照として追加しました</translation>
    </message>
    <message>
        <source>The mean mu t of each selected cluster becomes a reference row</source>
        <translation>選んだ各クラスターの平均 mu t が参照行になります</translation>
    </message>
    <message>
        <source>The tolerance &quot;%1&quot; is no number of 0 or more</source>
        <translation>許容値 &quot;%1&quot; が 0 以上の数ではありません</translation>
    </message>
    <message>
        <source>The window holds no stack</source>
        <translation>ウィンドウにスタックがありません</translation>
    </message>
    <message>
        <source>Tol</source>
        <translation>許容値</translation>
    </message>
    <message>
        <source>Unmix</source>
        <translation>分解</translation>
    </message>
    <message>
        <source>Unmixed components</source>
        <translation>分解した成分</translation>
    </message>
    <message>
        <source>Unmixing</source>
        <translation>非負分解</translation>
    </message>
    <message>
        <source>Unmixing converged after %1 iterations</source>
        <translation>非負分解は %1 回の反復で収束しました</translation>
    </message>
    <message>
        <source>Unmixing of %1</source>
        <translation>%1 の非負分解</translation>
    </message>
    <message>
        <source>Unmixing stopped after %1 iterations (tolerance not met)</source>
        <translation>非負分解は %1 回の反復で止まりました (許容値に達していません)</translation>
    </message>
    <message>
        <source>Use as Reference</source>
        <translation>参照として使う</translation>
    </message>
    <message>
        <source>eV</source>
        <translation>eV</translation>
    </message>
    <message>
        <source>eigenvalue</source>
        <translation>固有値</translation>
    </message>
    <message>
        <source>k-means on the first K scores of the PCA (without one, on the significant components)</source>
        <translation>PCA の最初の K 個のスコアで k-means (PCA がなければ有意な成分で)</translation>
    </message>
    <message>
        <source>k-means++ starts; the one with the least inertia is kept</source>
        <translation>k-means++ の初期値の数。慣性が最小のものを残します</translation>
    </message>
    <message>
        <source>mu t</source>
        <translation>mu t</translation>
    </message>
    <message>
        <source>no</source>
        <translation>いいえ</translation>
    </message>
    <message>
        <source>noise level</source>
        <translation>ノイズレベル</translation>
    </message>
    <message>
        <source>significant</source>
        <translation>有意</translation>
    </message>
    <message>
        <source>significant: eigenvalues above 2 × the mean pre-edge noise variance × (1 + the summed variance factor of the pre-edge line), the noise the normalisation carries into every energy</source>
        <translation>有意: 2 × プリエッジノイズ分散の平均 × (1 + プリエッジ直線の分散係数の和) を超える固有値。規格化が各エネルギーに持ち込むノイズです</translation>
    </message>
    <message>
        <source>yes</source>
        <translation>はい</translation>
    </message>
    <message>
        <source>Scree plot: significant in green, the noise level dashed</source>
        <translation>スクリープロット: 緑が有意、破線がノイズレベル</translation>
    </message>
</context>
</TS>
